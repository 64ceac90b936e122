// A second process for the tests:
//   ayudante_windows instancia ID SALIDA [ARG...]  claims the single instance ID; the first start
//       writes the first hand-over it receives to SALIDA ("<tag>\n" then the bytes) and ends with 0;
//       a second start hands over its working directory and arguments and ends with 0.
//   ayudante_windows argumentos SALIDA [ARG...]    writes "<valid 0|1>\t<text>\n" per argument.
//   ayudante_windows fallo TEXTO                    ends through fallo_fatal(TEXTO).
#include <windows.h>

#include <string>
#include <vector>

#include "plataforma/plataforma.h"

int main() {
  const auto args = plataforma::argumentos();
  if (args.size() < 3) return 2;
  const std::string modo = args[1].texto;

  if (modo == "fallo") plataforma::fallo_fatal(args[2].texto);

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
    auto r = plataforma::instancia_unica(*motor, config.identificador, t, [&](const plataforma::Traspaso& recibido) {
      std::vector<uint8_t> contenido;
      const std::string cabecera = std::to_string(recibido.etiqueta) + "\n";
      contenido.assign(cabecera.begin(), cabecera.end());
      contenido.insert(contenido.end(), recibido.datos.begin(), recibido.datos.end());
      plataforma::escribir_archivo_privado(salida, contenido);
      motor->salir(0);
    });
    if (!r.ok()) return 4;
    if (r.valor() == plataforma::Instancia::segunda) return 0;
    return motor->ejecutar(nullptr);
  }
  return 2;
}
