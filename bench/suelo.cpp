// The floor the bench holds the program against: the least a GTK + WebKitGTK program must do to
// show the same page the same way. Two windows like the program's on the program's own web
// context (the page's storage, the same embedded page through the same custom scheme under the
// same policy, the same engine settings). None of the framework: no bridge, no HTTP client, no
// task pool, no tray, no single instance.
//
//   suelo [--token T] [--oculto] [--certificado servidor.pem] [--politica nunca|siempre|motor]
//
// --politica sets WebKit's hardware-acceleration policy instead ("motor": the engine's default).
//
// The page finds a stand-in object where the bridge would be: "leer_token" gives the token of
// the command line, the three window commands reach the window below with a plain message, and
// the page's requests go through the web view's own fetch (the page's fallback), which trusts
// the stand-in's certificate when given and, with web security off, asks no CORS preflight.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>

#include "marco/archivos_pagina.h"
#include "marco/textos.h"
#include "plataforma/linux/motor_gtk.h"

namespace {

constexpr const char* kOrigen = "didurodo://local";

const marco::ArchivosPagina& archivos() {
  static const marco::ArchivosPagina a = marco::archivos_incrustados();
  return a;
}

std::string csp() {
  return std::string(
             "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
             "connect-src ") +
         plataforma::gtk::esquema_local + ": " + marco::textos::origen_servicio;
}

// The page's files, served the program's way.
std::function<marco::RespuestaPagina(const plataforma::PeticionLocal&)> servidor =
    [](const plataforma::PeticionLocal& p) { return marco::servir_pagina(archivos(), p.url, kOrigen, csp()); };

// What stands where the bridge would be: the page's calls, answered in the page itself.
std::string sustituto_puente(const std::string& etiqueta, const std::string& token) {
  const nlohmann::json t = token.empty() ? nlohmann::json(nullptr) : nlohmann::json(token);
  return "(function(){var canal=window.webkit.messageHandlers.suelo;var token=" + t.dump() +
         ";window.__puente={etiqueta:" + nlohmann::json(etiqueta).dump() +
         ",invocar:function(n){if(n==='leer_token')return Promise.resolve(token);"
         "if(n==='mostrar_popup'||n==='ocultar_popup'||n==='mostrar_principal')canal.postMessage(n);"
         "return Promise.resolve(null);},"
         "emitir:function(){return Promise.resolve(null);},"
         "escuchar:function(){return Promise.resolve(1);}};})();";
}

GtkWidget* principal = nullptr;

void centrar(GtkWindow* w) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m) m = gdk_display_get_monitor(d, 0);
  if (!m) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(m, &area);
  int ancho = 0, alto = 0;
  gtk_window_get_size(w, &ancho, &alto);
  gtk_window_move(w, area.x + (area.width - ancho) / 2, area.y + (area.height - alto) / 2);
}

void al_mensaje(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer) {
  // The 4.1 API hands the message in a type that newer headers mark deprecated.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* texto = jsc_value_to_string(webkit_javascript_result_get_js_value(resultado));
  G_GNUC_END_IGNORE_DEPRECATIONS
  const std::string orden = texto ? texto : "";
  g_free(texto);
  GtkWindow* w = GTK_WINDOW(principal);
  if (orden == "mostrar_popup") {
    gtk_window_deiconify(w);
    gtk_widget_show(principal);
    gtk_window_set_keep_above(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    centrar(w);
    gtk_window_present(w);
  } else if (orden == "ocultar_popup") {
    gtk_window_set_keep_above(w, FALSE);
    gtk_widget_hide(principal);
  } else if (orden == "mostrar_principal") {
    gtk_widget_show(principal);
    gtk_window_present(w);
  }
}

gboolean ocultar_al_cerrar(GtkWidget* w, GdkEvent*, gpointer) {
  gtk_widget_hide(w);
  return TRUE;
}

struct Ventana {
  const char* etiqueta;
  const char* titulo;
  int ancho, alto;
  bool marco;  // frame, shadow and taskbar entry; the other window is transparent and always on top
};

GtkWidget* crear_ventana(const plataforma::gtk::ContextoWeb& ctx, WebKitWebView* relacionada, const Ventana& def,
                         const std::string& token) {
  GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(ventana);
  gtk_window_set_title(w, def.titulo);
  gtk_window_set_resizable(w, FALSE);
  if (!def.marco) {
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(ventana))) gtk_widget_set_visual(ventana, v);
    gtk_widget_set_app_paintable(ventana, TRUE);
  }
  WebKitUserContentManager* contenido = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(contenido, "suelo");
  g_signal_connect(contenido, "script-message-received::suelo", G_CALLBACK(al_mensaje), nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(sustituto_puente(def.etiqueta, token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contenido, script);
  webkit_user_script_unref(script);
  GObject* obj = relacionada
                     ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relacionada, "user-content-manager",
                                             contenido, "settings", ctx.ajustes(), nullptr))
                     : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx.contexto(),
                                             "user-content-manager", contenido, "settings", ctx.ajustes(), nullptr));
  g_object_unref(contenido);
  GtkWidget* vista = GTK_WIDGET(obj);
  if (!def.marco) {
    const GdkRGBA nada = {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(vista), &nada);
  }
  gtk_widget_set_size_request(vista, def.ancho, def.alto);
  gtk_container_add(GTK_CONTAINER(ventana), vista);
  plataforma::gtk::asociar_servidor(WEBKIT_WEB_VIEW(vista), &servidor);
  gtk_widget_show(vista);
  g_signal_connect(ventana, "delete-event", G_CALLBACK(ocultar_al_cerrar), nullptr);
  gtk_widget_realize(ventana);
  centrar(w);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), (std::string(kOrigen) + "/index.html").c_str());
  return ventana;
}

}  // namespace

int main(int argc, char** argv) {
  std::string token, certificado, politica;
  bool oculto = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--oculto") {
      oculto = true;
    } else if (i + 1 < argc && (a == "--token" || a == "--certificado" || a == "--politica")) {
      (a == "--token" ? token : a == "--certificado" ? certificado : politica) = argv[++i];
    } else {
      g_printerr("uso: suelo [--token T] [--oculto] [--certificado servidor.pem] [--politica nunca|siempre|motor]\n");
      return 2;
    }
  }
  gtk_init(nullptr, nullptr);

  // The program's own web context: page storage, the local scheme and the engine settings, so
  // that the floor differs from the program by our code alone.
  plataforma::gtk::ContextoWeb ctx(marco::textos::identificador);
  if (!certificado.empty()) {
    GError* e = nullptr;
    GTlsCertificate* c = g_tls_certificate_new_from_file(certificado.c_str(), &e);
    if (!c) {
      g_printerr("suelo: %s\n", e->message);
      return 1;
    }
    webkit_web_context_allow_tls_certificate_for_host(ctx.contexto(), c, "localhost");
    g_object_unref(c);
  }
  WebKitSettings* ajustes = ctx.ajustes();
  // The program's requests go through its own HTTP client and never meet CORS; the page's fetch
  // would precede each request that carries the service's headers with a preflight (OPTIONS), a
  // round trip the program never pays. Off in the floor only.
  webkit_settings_set_disable_web_security(ajustes, TRUE);
  if (politica == "nunca") {
    webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  } else if (politica == "siempre") {
    webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  } else if (politica == "motor") {
    WebKitSettings* de_fabrica = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(ajustes,
                                                     webkit_settings_get_hardware_acceleration_policy(de_fabrica));
    g_object_unref(de_fabrica);
  }

  principal = crear_ventana(ctx, nullptr, {"main", "Orvane Verurav · Didurodo", 520, 660, true}, token);
  WebKitWebView* primera = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(principal)));
  crear_ventana(ctx, primera, {"popup", "Código para fichar", 440, 600, false}, token);
  if (!(oculto && !token.empty())) {
    gtk_widget_show(principal);
    gtk_window_present(GTK_WINDOW(principal));
  }
  gtk_main();
  return 0;
}
