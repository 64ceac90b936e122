// Linux: a window's web view, its injected scripts and the "puente" message handler with reply.
#include "plataforma/linux/motor_gtk.h"

namespace plataforma::gtk {

namespace {

// Runs `f` on the UI thread: at once when already there, otherwise through the loop.
void en_hilo_ui(std::function<void()> f) {
  if (g_main_context_is_owner(g_main_context_default())) {
    f();
    return;
  }
  auto* copia = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      copia, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// Reply values are built in one context of our own, made at the first answer (the web context
// exists by then) and kept for the life of the process. The message's own context is WebKit's
// shared one, which WebKit tears down after a while without use: holding it across a long
// answer (a 40-second long poll) and releasing it afterwards crashes the program.
JSCContext* contexto_respuestas() {
  static JSCContext* contexto = jsc_context_new();
  return contexto;
}

// The page's pending promise. Released on the UI thread whichever thread drops the last copy.
struct RespuestaPendiente {
  WebKitScriptMessageReply* respuesta;
  bool dada = false;
};

std::shared_ptr<RespuestaPendiente> retener(WebKitScriptMessageReply* respuesta) {
  auto* p = new RespuestaPendiente{webkit_script_message_reply_ref(respuesta)};
  return std::shared_ptr<RespuestaPendiente>(p, [](RespuestaPendiente* p) {
    en_hilo_ui([p] {
      // Dropping an unanswered reply settles the promise with undefined; the page is never left waiting.
      webkit_script_message_reply_unref(p->respuesta);
      delete p;
    });
  });
}

void contestar(RespuestaPendiente& p, bool ok, const std::string& texto) {
  if (p.dada) return;
  p.dada = true;
  if (!ok) {
    webkit_script_message_reply_return_error_message(p.respuesta, texto.c_str());
    return;
  }
  JSCContext* contexto = contexto_respuestas();
  JSCValue* valor = jsc_value_new_from_json(contexto, texto.c_str());
  if (jsc_context_get_exception(contexto)) {
    jsc_context_clear_exception(contexto);
    if (valor) g_object_unref(valor);
    valor = nullptr;
  }
  if (!valor) {
    webkit_script_message_reply_return_error_message(p.respuesta, "invalid JSON answer");
    return;
  }
  webkit_script_message_reply_return_value(p.respuesta, valor);
  g_object_unref(valor);
}

}  // namespace

Responder crear_responder(WebKitScriptMessageReply* respuesta) {
  auto pendiente = retener(respuesta);
  return [pendiente](bool ok, const std::string& texto) {
    en_hilo_ui([pendiente, ok, texto] { contestar(*pendiente, ok, texto); });
  };
}

WebKitWebView* crear_vista_web(const ContextoWeb& ctx, WebKitWebView* relacionada,
                               const std::vector<std::string>& scripts, bool transparente) {
  // Each view gets its own manager: the message signal does not say which view sent it.
  WebKitUserContentManager* contenido = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(contenido, nombre_manejador_puente, nullptr);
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
