// Linux: the web views stay on the program's own page. A link, a script that sets `location`, a
// new window or a file dropped on the view (which WebKit turns into a navigation to its file://
// address) would otherwise replace the clock-in screen until the program restarts.
#include "plataforma/linux/navegacion.h"

#include <string_view>

namespace plataforma::gtk {

namespace {

constexpr const char* clave_origen = "didurodo-origen";

// The origin's own addresses only: "origin/..." or the origin itself. The slash keeps out hosts
// that merely begin with the same name ("didurodo://localhost", "didurodo://local@otro").
bool es_propia(std::string_view uri, std::string_view origen) {
  if (uri.substr(0, origen.size()) != origen) return false;
  return uri.size() == origen.size() || uri[origen.size()] == '/';
}

gboolean al_decidir(WebKitWebView* vista, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo, gpointer) {
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navegacion = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* accion = webkit_navigation_policy_decision_get_navigation_action(navegacion);
  WebKitURIRequest* peticion = accion ? webkit_navigation_action_get_request(accion) : nullptr;
  const gchar* uri = peticion ? webkit_uri_request_get_uri(peticion) : nullptr;
  const auto* origen = static_cast<const std::string*>(g_object_get_data(G_OBJECT(vista), clave_origen));
  if (uri && origen && es_propia(uri, *origen)) return FALSE;  // WebKit's own handling goes on
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* al_crear(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void limitar_navegacion(WebKitWebView* vista, const std::string& origen) {
  g_object_set_data_full(G_OBJECT(vista), clave_origen, new std::string(origen),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect(vista, "decide-policy", G_CALLBACK(al_decidir), nullptr);
  g_signal_connect(vista, "create", G_CALLBACK(al_crear), nullptr);
}

}  // namespace plataforma::gtk
