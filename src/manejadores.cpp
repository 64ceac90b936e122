#include "manejadores.h"

marco::VentanaApp* ventana_principal(marco::Aplicacion& app) { return app.ventana("main"); }

void mostrar_ventana_principal(marco::Aplicacion& app) {
  marco::VentanaApp* v = ventana_principal(app);
  if (v == nullptr) return;
  // In this order: a window minimised before it was hidden is still minimised once shown, and
  // only a visible, restored window takes the focus.
  v->mostrar();
  v->restaurar();
  v->enfocar();
}

void al_elegir_menu(marco::Aplicacion& app, const std::string& id) {
  if (id == "abrir") {
    mostrar_ventana_principal(app);
  } else if (id == "salir") {
    app.salir(0);
  }
}

void al_pulsar_icono(marco::Aplicacion& app, plataforma::EventoIcono evento) {
  if (evento == plataforma::EventoIcono::clic_izquierdo_soltado) mostrar_ventana_principal(app);
}

void al_cerrar_ventana(marco::VentanaApp& ventana, marco::EventoVentana& evento) {
  if (evento.tipo != marco::EventoVentana::Tipo::cerrar) return;
  evento.impedir();
  ventana.ocultar();
}

void al_abrir_otra_instancia(marco::Aplicacion& app, const std::vector<std::string>&, const std::string&) {
  mostrar_ventana_principal(app);
}
