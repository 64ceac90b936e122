#pragma once
// Linux: what may take a web view off the program's own page.
#include <webkit2/webkit2.h>

#include <string>

namespace plataforma::gtk {

// Refuses every navigation of `vista` that leaves `origen` (e.g. "didurodo://local"), every new
// window, and files dropped on it: the page it shows is the program, and nothing else may replace it.
void limitar_navegacion(WebKitWebView* vista, const std::string& origen);

}  // namespace plataforma::gtk
