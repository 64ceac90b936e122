#pragma once
// What the framework needs of the operating system: the interface it owns and each backend
// (src/plataforma/linux, src/plataforma/windows) implements. No OS header appears in it, and a
// backend sees of the framework only this file and the value types it names.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marco/configuracion.h"
#include "marco/resultado.h"

namespace plataforma {

using marco::Fallo;
using marco::Resultado;

// ---- Windows hosting the page -------------------------------------------------------------

// One request of a window's web view to the local origin.
struct PeticionLocal {
  std::string url;  // full address, e.g. "didurodo://local/app.js"
};

class Ventana;

struct ManejadoresVentana {
  // UI thread. Answers the web view's requests to the local origin.
  std::function<marco::RespuestaPagina(const PeticionLocal&)> servir;
  // UI thread. A message of the bridge script (its text, valid only during the call). Nothing of
  // the engine outlives the call: answers go back to the page as scripts (Ventana::ejecutar_funcion).
  std::function<void(Ventana&, std::string_view mensaje)> mensaje;
  // UI thread. A close request; return true to refuse it.
  std::function<bool(Ventana&)> al_cerrar;
};

class Ventana {
 public:
  virtual ~Ventana() = default;
  virtual const std::string& etiqueta() const = 0;
  // All of these run on the UI thread only; each is a no-op where the window state makes it one.
  virtual void mostrar() = 0;                  // when hidden: show (and activate)
  virtual void ocultar() = 0;                  // when visible: hide
  virtual void restaurar() = 0;                // when minimised: restore
  virtual void enfocar() = 0;                  // when visible, not minimised, not foreground: focus
  virtual void encima(bool si) = 0;            // always-on-top on/off, without activating
  virtual void centrar() = 0;                  // centre in the work area of its monitor
  virtual std::string url_actual() const = 0;  // top-level document address
  // Into the page's top frame: `cuerpo` as the body of a function whose one parameter, `datos`,
  // holds the given text. The same body every time is compiled once; a script of its own per
  // call would be kept by the engine for as long as the page lives.
  virtual void ejecutar_funcion(const std::string& cuerpo, const std::string& datos) = 0;
};

// ---- Notification-area icon ---------------------------------------------------------------

struct ElementoMenu {
  std::string id;
  std::string texto;
};

enum class EventoIcono { clic_izquierdo_soltado, otro };

struct DefinicionBandeja {
  std::string id;
  std::string descripcion;  // tooltip
  std::optional<marco::ImagenRgba> imagen;
  std::vector<ElementoMenu> menu;
  std::function<void(const std::string& id)> al_elegir;  // UI thread
  std::function<void(EventoIcono)> al_pulsar;            // UI thread
};

// ---- Event loop, windows, tray -----------------------------------------------------------

class Motor {
 public:
  virtual ~Motor() = default;

  // Creates the event loop on the calling thread, which becomes the UI thread.
  virtual Resultado<void> iniciar() = 0;
  // Hands work to the UI thread; carried out in the order handed. False once the loop has ended.
  virtual bool publicar(std::function<void()> trabajo) = 0;
  // Runs the loop; `al_empezar` runs first thing on the UI thread. Returns the exit code asked.
  virtual int ejecutar(std::function<void()> al_empezar) = 0;
  // Asks the loop to end with this code (callable from any thread).
  virtual void salir(int codigo) = 0;

  // The local origin of the embedded page, e.g. "didurodo://local".
  virtual std::string origen_local() const = 0;
  // Creates a window (hidden when the definition says so) that loads `origen_local()/<url>`,
  // with `scripts` injected at document start into the top frame, before the page's script.
  virtual Resultado<std::unique_ptr<Ventana>> crear_ventana(const marco::DefinicionVentana& def,
                                                            const std::vector<std::string>& scripts,
                                                            const std::optional<marco::ImagenRgba>& icono,
                                                            ManejadoresVentana manejadores) = 0;
  virtual Resultado<void> crear_bandeja(DefinicionBandeja def) = 0;
};

std::unique_ptr<Motor> crear_motor(const marco::Configuracion& config);

// ---- Single instance ----------------------------------------------------------------------

// The tags of a hand-over message: its pieces separated by NUL bytes, or by "|".
inline constexpr uint32_t etiqueta_traspaso_nul = 1543;
inline constexpr uint32_t etiqueta_traspaso_barras = 1542;

// A second start looks for the running instance this many times, this far apart, and then waits
// this long for its answer. Both backends keep to them, and the running instance acts on no
// hand-over whose sender has stopped waiting.
inline constexpr int intentos_traspaso = 40;
inline constexpr std::chrono::milliseconds pausa_entre_intentos_traspaso{25};
inline constexpr std::chrono::milliseconds espera_traspaso{10000};

struct Traspaso {
  uint32_t etiqueta = etiqueta_traspaso_nul;
  std::vector<uint8_t> datos;
};

enum class Instancia { primera, segunda };

// The first start's hold on the session. While it lives, hand-overs reach the running instance;
// once it goes, none is taken any more, nothing of it is left to call, and the next start in the
// session is a first start again. Released on the UI thread.
class ReclamoInstancia {
 public:
  virtual ~ReclamoInstancia() = default;
};

struct Arranque {
  Instancia instancia = Instancia::segunda;
  std::unique_ptr<ReclamoInstancia> reclamo;  // the first start's
};

// First start: claims the session-wide name derived from `identificador` and, while the claim is
// held, delivers every later hand-over to `al_traspaso` on the UI thread once the loop takes
// messages; one whose sender no longer waits for the answer is dropped. Needs no display.
// Second start: finds the running instance (`intentos_traspaso` tries, `pausa_entre_intentos_traspaso`
// apart), hands `traspaso` over, waits at most `espera_traspaso` for the answer, and gives `segunda`.
Resultado<Arranque> instancia_unica(const std::string& identificador, const Traspaso& traspaso,
                                    std::function<void(const Traspaso&)> al_traspaso);

// ---- Start with the session ---------------------------------------------------------------

struct Autoarranque {
  std::string nombre;                   // product name: the entry's name
  std::string identificador;            // application identifier
  std::string ruta_programa;            // full path of the running program
  std::vector<std::string> argumentos;  // {"--oculto"}
};

Resultado<std::string> ruta_programa();
Resultado<void> activar_autoarranque(const Autoarranque& a);

// ---- Files and the device token -----------------------------------------------------------

// The per-user roaming application-data folder; none when the system names none.
std::optional<std::string> carpeta_datos_usuario();
// `nombre` as the last component of a path in `carpeta`, joined with the system's separator.
std::string unir_ruta(const std::string& carpeta, std::string_view nombre);
// Creates the folder and its parents, owner-only where the system has modes; the folder itself
// is made owner-only also when it exists already.
Resultado<void> crear_carpetas(const std::string& ruta);
// Writes the whole file so that it holds either its old content or the new one, never a part.
// Readable by the current user only. What an earlier write cut short left beside it goes first.
Resultado<void> escribir_archivo_privado(const std::string& ruta, const std::vector<uint8_t>& bytes);
Resultado<void> escribir_archivo(const std::string& ruta, const std::vector<uint8_t>& bytes);
// Removes the temporary files that writes of `ruta` by `escribir_archivo_privado` cut short
// (a kill, a power cut) left beside it.
void borrar_restos_de_escritura(const std::string& ruta);
std::optional<std::vector<uint8_t>> leer_archivo(const std::string& ruta);
// Reads `ruta` only when it is a regular file of at most `tope` bytes, opened without following a
// link at its last component and without waiting on anything that is not a file; anything else,
// or a failed read, gives none.
std::optional<std::vector<uint8_t>> leer_archivo_regular(const std::string& ruta, size_t tope);
bool existe(const std::string& ruta);
void borrar_archivo(const std::string& ruta);  // failures ignored

// Protection of the token for the current user. Where the system has no user-bound cipher,
// `proteger` gives the bytes unchanged and `desproteger` gives none.
Resultado<std::vector<uint8_t>> proteger(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> desproteger(const std::vector<uint8_t>& bytes);

// The system's text of a failed operation: "<message> (os error N)".
std::string texto_error_sistema(int codigo);
// The system's text for a file too large to be written.
std::string texto_archivo_demasiado_grande();

// ---- Process --------------------------------------------------------------------------------

// One command-line argument: its text with anything that is not valid text replaced by U+FFFD,
// and whether it was valid text to begin with.
struct Argumento {
  std::string texto;
  bool valido = true;
};
// Arguments as given to the program, the program path first.
std::vector<Argumento> argumentos();
// Working directory, empty when unreadable.
std::string directorio_actual();
// The default window icon, loaded from the program's own icon; none when it cannot be had.
std::optional<marco::ImagenRgba> icono_por_defecto();
// Runs `trabajo` on a new thread whose stack holds `pila` bytes and waits for it to end; a
// failure when no such thread can be made.
Resultado<void> ejecutar_en_hilo(size_t pila, const std::function<void()>& trabajo);
// Writes the report to the error stream and ends the process at once, unwinding nothing.
[[noreturn]] void fallo_fatal(const std::string& informe);

}  // namespace plataforma
