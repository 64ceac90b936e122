#pragma once
// The native end of the script bridge: reads each call of a page, refuses what the page may not
// do, and hands the rest to the command handler or to the framework's own services.
#include <string>
#include <vector>

#include "marco/aplicacion.h"

namespace marco {

class ServicioHttp;

class Puente {
 public:
  Puente(Aplicacion& app, ManejadorComando comandos, ServicioHttp* http);

  // The initialisation scripts of a window's pages, in order: the bridge (with the window's
  // label), the start-with-the-session member, the fetch member.
  std::vector<std::string> scripts(const std::string& etiqueta) const;

  // One message of a page (UI thread). Its answer is run later in the same window's page, on the
  // UI thread, as a script that settles the call by its id.
  void recibir(plataforma::Ventana& ventana, const std::string& texto);

 private:
  bool pagina_propia(const plataforma::Ventana& ventana) const;
  Respuesta respuesta_para(const std::string& etiqueta, const std::string& id);
  void servicio(plataforma::Ventana& ventana, const std::string& operacion, const nlohmann::json& args,
                const AmbitoUrl* ambito, const Respuesta& respuesta);
  void entregar(const std::string& destino, const std::string& evento, const nlohmann::json& payload);

  Aplicacion& app_;
  ManejadorComando comandos_;
  ServicioHttp* http_;
};

}  // namespace marco
