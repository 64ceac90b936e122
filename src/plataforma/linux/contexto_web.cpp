// Linux: the process's one web context (persistent page storage, the local scheme) and the way
// the local scheme answers each view's requests.
#include "plataforma/linux/ajustes_web.h"
#include "plataforma/linux/motor_gtk.h"
#include "plataforma/linux/xdg.h"

namespace plataforma::gtk {

namespace {

constexpr const char* clave_servidor = "didurodo-servir";
// The engine's memory limit for a web process, in MB (see ContextoWeb).
constexpr guint limite_memoria_web_mb = 100;
using Servidor = std::function<marco::RespuestaPagina(const PeticionLocal&)>;

void rechazar(WebKitURISchemeRequest* peticion, const char* texto) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, texto);
  webkit_uri_scheme_request_finish_error(peticion, e);
  g_error_free(e);
}

void servir_peticion(WebKitURISchemeRequest* peticion, gpointer) {
  WebKitWebView* vista = webkit_uri_scheme_request_get_web_view(peticion);
  auto* servir = vista ? static_cast<Servidor*>(g_object_get_data(G_OBJECT(vista), clave_servidor)) : nullptr;
  if (!servir || !*servir) {
    rechazar(peticion, "no page is served to this view");
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(peticion);
  marco::RespuestaPagina r = (*servir)(PeticionLocal{uri ? uri : ""});

  GBytes* cuerpo = g_bytes_new(r.cuerpo.data(), r.cuerpo.size());
  GInputStream* flujo = g_memory_input_stream_new_from_bytes(cuerpo);
  WebKitURISchemeResponse* respuesta = webkit_uri_scheme_response_new(flujo, static_cast<gint64>(r.cuerpo.size()));
  webkit_uri_scheme_response_set_status(respuesta, static_cast<guint>(r.estado), nullptr);
  if (!r.tipo.empty()) webkit_uri_scheme_response_set_content_type(respuesta, r.tipo.c_str());
  SoupMessageHeaders* cabeceras = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [nombre, valor] : r.cabeceras) {
    soup_message_headers_append(cabeceras, nombre.c_str(), valor.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(respuesta, cabeceras);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(peticion, respuesta);
  g_object_unref(respuesta);
  g_object_unref(flujo);
  g_bytes_unref(cuerpo);
}

}  // namespace

ContextoWeb::ContextoWeb(const std::string& identificador) {
  // The page's storage is kept per user across runs. It holds the names of the organisation and
  // its premises, so its folders are the user's alone, as the token's is: WebKit makes what it
  // puts inside them readable by all, and an older install left the folders so too.
  const std::string datos = unir_ruta(variable_ruta("XDG_DATA_HOME").value_or(g_get_user_data_dir()), identificador);
  const std::string cache = unir_ruta(variable_ruta("XDG_CACHE_HOME").value_or(g_get_user_cache_dir()), identificador);
  crear_carpetas(datos);  // when this fails, WebKit tries for itself
  crear_carpetas(cache);
  WebKitWebsiteDataManager* gestor = webkit_website_data_manager_new("base-data-directory", datos.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
  // A web process gives back part of what drawing took only under memory pressure, and the
  // program runs for weeks. Near the process's own size the limit makes it release at each of
  // the engine's checks (every 30 s): it then stays in a band, at no CPU cost the bench shows.
  WebKitMemoryPressureSettings* presion = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(presion, limite_memoria_web_mb);
  contexto_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", gestor,
                                              "memory-pressure-settings", presion, nullptr));
  webkit_memory_pressure_settings_free(presion);
  g_object_unref(gestor);

  webkit_web_context_register_uri_scheme(contexto_, esquema_local, servir_peticion, nullptr, nullptr);
  WebKitSecurityManager* seguridad = webkit_web_context_get_security_manager(contexto_);
  webkit_security_manager_register_uri_scheme_as_secure(seguridad, esquema_local);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguridad, esquema_local);

  ajustes_ = crear_ajustes_web();
}

ContextoWeb::~ContextoWeb() {
  g_object_unref(ajustes_);
  g_object_unref(contexto_);
}

void asociar_servidor(WebKitWebView* vista, Servidor* servir) {
  g_object_set_data(G_OBJECT(vista), clave_servidor, servir);
}

}  // namespace plataforma::gtk
