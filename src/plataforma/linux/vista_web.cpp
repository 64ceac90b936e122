// Linux: a window's web view, its injected scripts and the "puente" message handler.
//
// The handler has no reply: a reply object kept across a long answer, or engine values built for
// it in a context of our own, corrupt the engine's heap in this process. Answers go back as
// scripts run in the view instead (Ventana::ejecutar_funcion).
#include "plataforma/linux/motor_gtk.h"

namespace plataforma::gtk {

WebKitWebView* crear_vista_web(const ContextoWeb& ctx, WebKitWebView* relacionada,
                               const std::vector<std::string>& scripts, bool transparente) {
  // Each view gets its own manager: the message signal does not say which view sent it.
  WebKitUserContentManager* contenido = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(contenido, nombre_manejador_puente);
  for (const auto& s : scripts) {
    // Top frame only: frames get no bridge at all.
    WebKitUserScript* script = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenido, script);
    webkit_user_script_unref(script);
  }

  GObject* obj;
  if (relacionada) {
    obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relacionada, "user-content-manager", contenido,
                                "settings", ctx.ajustes(), nullptr));
  } else {
    obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx.contexto(), "user-content-manager", contenido,
                                "settings", ctx.ajustes(), nullptr));
  }
  g_object_unref(contenido);
  auto* vista = WEBKIT_WEB_VIEW(obj);
  if (transparente) {
    const GdkRGBA nada = {0, 0, 0, 0};
    webkit_web_view_set_background_color(vista, &nada);
  }
  return vista;
}

}  // namespace plataforma::gtk
