#pragma once
// The native end of the script bridge: reads each call of a page, refuses what the page may not
// do, and hands the rest to the command handler or to the framework's own services.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marco/aplicacion.h"

namespace marco {

class ServicioHttp;

class Puente {
 public:
  Puente(Aplicacion& app, ManejadorComando comandos, ServicioHttp* http);
  ~Puente();

  // The initialisation scripts of a window's pages, in order: the bridge (with the window's
  // label), the start-with-the-session member, the fetch member.
  std::vector<std::string> scripts(const std::string& etiqueta) const;

  // One message of a page (UI thread). Its answer is run later in the same window's page, on the
  // UI thread, as a script that settles the call by its id. `texto` is read here and not kept.
  void recibir(plataforma::Ventana& ventana, std::string_view texto);

  // From now on no page message is taken and no answer or event reaches a page, whoever still
  // holds one (UI thread).
  void cerrar();

 private:
  // What answers and events from other threads reach the bridge through: it outlives the bridge
  // while any of them is held, and leads nowhere once the bridge is closed.
  struct Enlace;

  bool pagina_propia(const plataforma::Ventana& ventana) const;
  Respuesta respuesta_para(const std::string& etiqueta, const std::string& id);
  void ejecutar_en(const std::string& etiqueta, const char* cuerpo, const std::string& datos);
  // The page load each message comes from; a new one in a window ends what the last one started.
  void notar_carga(const std::string& etiqueta, const std::string& carga);
  void servicio(const std::string& propietario, const std::string& operacion, const nlohmann::json& args,
                const AmbitoUrl* ambito, const Respuesta& respuesta);
  void entregar(const std::string& destino, const std::string& evento, const nlohmann::json& payload);

  Aplicacion& app_;
  ManejadorComando comandos_;
  ServicioHttp* http_;
  std::shared_ptr<Enlace> enlace_;
  bool cerrado_ = false;
  std::map<std::string, std::string> cargas_;  // window label -> the page load it shows
};

}  // namespace marco
