#include "comandos_ventana.h"

#include "manejadores.h"
#include "marco/argumentos.h"

namespace {

// The framework's text for a window request that could not reach the UI thread.
constexpr const char* kSinEnvio = "runtime error: failed to send message to the webview";

}  // namespace

void mostrar_popup(marco::Llamada llamada) {
  auto enfocar = marco::leer_argumento_booleano(llamada, "enfocar");
  if (!enfocar) return llamada.respuesta.fallo(enfocar.error());

  marco::VentanaApp* v = ventana_principal(*llamada.app);
  if (v == nullptr) return llamada.respuesta.fallo("No existe la ventana principal");

  v->restaurar();
  if (!v->mostrar()) return llamada.respuesta.fallo(kSinEnvio);
  // Off and on again, so the window ends at the top of the always-on-top windows.
  v->encima(false);
  if (!v->encima(true)) return llamada.respuesta.fallo(kSinEnvio);
  v->centrar();
  if (enfocar->value_or(true)) v->enfocar();
  llamada.respuesta.ok(nullptr);
}

void ocultar_popup(marco::Llamada llamada) {
  if (marco::VentanaApp* v = ventana_principal(*llamada.app)) {
    v->encima(false);
    v->ocultar();
  }
  llamada.respuesta.ok(nullptr);
}

void mostrar_principal(marco::Llamada llamada) {
  mostrar_ventana_principal(*llamada.app);
  llamada.respuesta.ok(nullptr);
}
