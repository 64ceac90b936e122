// A second process for the tests:
//   ayudante_windows instancia ID SALIDA [ARG...]  claims the single instance ID; the first start
//       writes the first hand-over it receives to SALIDA ("<tag>\n" then the bytes) and ends with 0;
//       a second start hands over its working directory and arguments and ends with 0.
//   ayudante_windows argumentos SALIDA [ARG...]    writes "<valid 0|1>\t<text>\n" per argument.
//   ayudante_windows fallo TEXTO                    ends through fallo_fatal(TEXTO).
//   ayudante_windows excepcion DONDE TEXTO          throws std::runtime_error(TEXTO) that nothing
//       catches, from DONDE: "main" (this thread), "hilo" (a thread of its own) or "ui" (work
//       handed to the event loop, run inside a window procedure).
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "marco/excepciones.h"
#include "marco/plataforma.h"

int main() {
  const auto args = plataforma::argumentos();
  if (args.size() < 3) return 2;
  const std::string modo = args[1].texto;

  if (modo == "fallo") plataforma::fallo_fatal(args[2].texto);

  if (modo == "excepcion" && args.size() >= 4) {
    marco::instalar_fallo_por_excepcion();
    const std::string donde = args[2].texto;
    const std::string texto = args[3].texto;
    const auto lanzar = [texto] { throw std::runtime_error(texto); };
    if (donde == "main") lanzar();
    if (donde == "hilo") std::thread(lanzar).join();
    if (donde == "ui") {
      auto motor = plataforma::crear_motor(marco::Configuracion{});
      if (!motor->iniciar().ok() || !motor->publicar(lanzar)) return 3;
      motor->ejecutar(nullptr);
    }
    return 0;  // the exception was swallowed
  }

  if (modo == "argumentos") {
    std::string s;
    for (const auto& a : args) s += std::string(a.valido ? "1" : "0") + "\t" + a.texto + "\n";
    return plataforma::escribir_archivo(args[2].texto, std::vector<uint8_t>(s.begin(), s.end())).ok() ? 0 : 3;
  }

  if (modo == "instancia" && args.size() >= 4) {
    marco::Configuracion config;
    config.identificador = args[2].texto;
    auto motor = plataforma::crear_motor(config);
    if (!motor->iniciar().ok()) return 3;
    // The hand-over as the framework makes it: working directory, then a NUL before each argument.
    plataforma::Traspaso t;
    const std::string cwd = plataforma::directorio_actual();
    t.datos.assign(cwd.begin(), cwd.end());
    for (const auto& a : args) {
      t.datos.push_back(0);
      t.datos.insert(t.datos.end(), a.texto.begin(), a.texto.end());
    }
    const std::string salida = args[3].texto;
    auto r = plataforma::instancia_unica(config.identificador, t, [&](const plataforma::Traspaso& recibido) {
      std::vector<uint8_t> contenido;
      const std::string cabecera = std::to_string(recibido.etiqueta) + "\n";
      contenido.assign(cabecera.begin(), cabecera.end());
      contenido.insert(contenido.end(), recibido.datos.begin(), recibido.datos.end());
      plataforma::escribir_archivo_privado(salida, contenido);
      motor->salir(0);
    });
    if (!r.ok()) return 4;
    if (r->instancia == plataforma::Instancia::segunda) return 0;
    return motor->ejecutar(nullptr);
  }
  return 2;
}
