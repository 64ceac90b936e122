#pragma once
// Linux: the XDG base-directory variables.
#include <cstdlib>
#include <optional>
#include <string>

namespace plataforma::gtk {

// The variable's value when it holds an absolute path, the only kind the XDG rules count. Read
// anew each time: GLib caches the variables at their first use.
inline std::optional<std::string> variable_ruta(const char* nombre) {
  const char* v = std::getenv(nombre);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::string(v);
}

}  // namespace plataforma::gtk
