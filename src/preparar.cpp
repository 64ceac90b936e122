#include "preparar.h"

#include "comandos.h"
#include "manejadores.h"
#include "marco/plataforma.h"

namespace {

bool pide_oculto() {
  auto args = plataforma::argumentos();
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].valido && args[i].texto == "--oculto") return true;
  }
  return false;
}

}  // namespace

void autoarranque_una_vez(const std::string& ruta_marcador, const std::function<marco::Resultado<void>()>& activar) {
  if (plataforma::existe(ruta_marcador)) return;
  if (!activar()) return;
  plataforma::escribir_archivo(ruta_marcador, {'1'});
}

marco::Resultado<void> preparar_app(marco::Aplicacion& app) {
  borrar_restos_del_token(app);
  if (auto marcador = ruta_en_datos(app, "autoarranque.ok")) {
    autoarranque_una_vez(*marcador, [&app] { return app.activar_autoarranque(); });
  }

  plataforma::DefinicionBandeja bandeja;
  bandeja.id = "bandeja";
  bandeja.descripcion = "Orvane Verurav · Didurodo del local";
  bandeja.imagen = app.config().icono_por_defecto;
  bandeja.menu = {{"abrir", "Abrir"}, {"salir", "Salir"}};
  bandeja.al_elegir = [&app](const std::string& id) { al_elegir_menu(app, id); };
  bandeja.al_pulsar = [&app](plataforma::EventoIcono e) { al_pulsar_icono(app, e); };
  auto creada = app.crear_bandeja(std::move(bandeja));
  if (!creada) return creada;

  if (!pide_oculto() || !leer_token_de_disco(app)) mostrar_ventana_principal(app);
  return {};
}
