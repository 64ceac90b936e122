#pragma once
// Our small desktop web-view framework: registrations, the build of the application from the
// compiled-in configuration, the windows by label, the UI thread and the task pool.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "marco/configuracion.h"
#include "marco/plataforma.h"
#include "marco/resultado.h"
#include "marco/tareas.h"

namespace marco {

class Aplicacion;
class Puente;

// Answers one call of the page exactly once, from any thread.
class Respuesta {
 public:
  Respuesta() = default;
  explicit Respuesta(std::function<void(bool, std::string)> enviar);
  void ok(const nlohmann::json& valor) const;  // fulfils the page's promise (JSON text, ASCII only)
  void fallo(const std::string& texto) const;  // rejects it with the text itself
 private:
  std::shared_ptr<std::function<void(bool, std::string)>> enviar_;
  std::shared_ptr<std::once_flag> una_vez_;
};

// A command call of the page, as the command handler receives it.
struct Llamada {
  std::string nombre;
  nlohmann::json argumentos;                  // the page always passes an object
  std::optional<std::vector<uint8_t>> bytes;  // set when a page passed raw bytes instead
  Aplicacion* app = nullptr;
  Respuesta respuesta;
};

// A window of the application, usable from any thread: from the UI thread each request is
// carried out at once; from another thread it is posted to the UI thread, in order.
// Each request gives false only when it could not be handed to the UI thread.
class VentanaApp {
 public:
  VentanaApp(Aplicacion& app, std::unique_ptr<plataforma::Ventana> v);
  const std::string& etiqueta() const;
  bool mostrar();
  bool ocultar();
  bool restaurar();
  bool enfocar();
  bool encima(bool si);
  bool centrar();
  plataforma::Ventana& nativa() { return *v_; }

 private:
  bool pedir(std::function<void(plataforma::Ventana&)> f);
  Aplicacion& app_;
  std::unique_ptr<plataforma::Ventana> v_;
};

struct EventoVentana {
  enum class Tipo { cerrar } tipo = Tipo::cerrar;
  bool impedido = false;
  void impedir() { impedido = true; }
};

using ManejadorComando = std::function<bool(Llamada&)>;
using PasoPreparacion = std::function<Resultado<void>(Aplicacion&)>;
using ManejadorEventoVentana = std::function<void(VentanaApp&, EventoVentana&)>;
using ManejadorOtraInstancia =
    std::function<void(Aplicacion&, const std::vector<std::string>& argumentos, const std::string& cwd)>;

class Aplicacion {
 public:
  Aplicacion();
  // Ends in one order: first nothing new is taken (no exit, post, page message, answer to a page or
  // hand-over reaches anything), then pending work is cancelled and dropped and running tasks are
  // waited for, and only then are the bridge, the HTTP facility, the windows and the loop destroyed.
  ~Aplicacion();

  // ---- registrations, in the order in which the facilities are set up ----
  void registrar_instancia_unica(ManejadorOtraInstancia manejador);
  void registrar_autoarranque(std::vector<std::string> argumentos);
  void registrar_http();
  void al_comando(ManejadorComando manejador);
  void al_preparar(PasoPreparacion paso);
  void al_evento_ventana(ManejadorEventoVentana manejador);

  // Builds the application and runs it. On success the process ends from the event loop with
  // the exit code asked for and this never returns; on failure it gives the description.
  Resultado<void> ejecutar(Configuracion config);

  // ---- while running ----
  const Configuracion& config() const { return config_; }
  // The window with that label, or nullptr.
  VentanaApp* ventana(std::string_view etiqueta);
  // Ends the program with this exit code. From any thread, at any time: asked before the loop
  // runs, the loop ends as soon as it starts; once the loop has ended, it does nothing.
  void salir(int codigo);
  PoolTareas& tareas() { return tareas_; }
  bool en_hilo_ui() const;
  // Hands work to the UI thread in order; false when it no longer takes any.
  bool publicar(std::function<void()> trabajo);
  // The start-with-the-session facility: switches the entry on.
  Resultado<void> activar_autoarranque();
  Resultado<void> crear_bandeja(plataforma::DefinicionBandeja def);

  // Builds and runs the application and gives the exit code instead of ending the process
  // (a second start still ends it). For tests of the real windows.
  Resultado<int> correr(Configuracion config);

  // For tests of the handlers: a configuration without building anything.
  void usar_configuracion(Configuracion config) { config_ = std::move(config); }

 private:
  friend class Puente;
  struct Registro;
  Resultado<void> construir();
  void empezar();
  void cerrar();

  PoolTareas tareas_;
  Configuracion config_;
  std::unique_ptr<Registro> reg_;
  std::unique_ptr<plataforma::Motor> motor_;
  std::vector<std::unique_ptr<VentanaApp>> ventanas_;
  std::atomic<std::thread::id> hilo_ui_;

  // What reaches the loop from other threads goes through here.
  std::mutex m_bucle_;
  plataforma::Motor* bucle_ = nullptr;  // set while the loop takes work
  std::optional<int> salida_;           // the exit asked for
  bool bucle_terminado_ = false;        // the loop has ended, or the application is ending
};

}  // namespace marco
