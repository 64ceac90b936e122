#pragma once
// What a page may send the native side. Every message of a page is untrusted: it is read with a
// bound on its nesting, and the arguments of each framework operation are checked against what
// that operation takes before the operation sees them, so that no operation can meet a value of
// another kind. A message or call that does not fit is refused with a text; the program goes on.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace marco {

// Deeper values than this are never built: copying or writing out a value recurses once per level.
inline constexpr int anidamiento_maximo_mensaje = 128;

struct MensajePagina {
  nlohmann::json valor;              // discarded when the text is not JSON
  std::optional<std::string> fallo;  // set when the message nests too deep (its shallow parts are read)
};

MensajePagina leer_mensaje_pagina(std::string_view texto);

// Empty when `args` fit the framework operation `operacion` (or it takes none); otherwise the
// text the page receives. Arguments that are not an object, a missing key and a key holding null
// all count as absent.
std::optional<std::string> comprobar_argumentos(std::string_view operacion, const nlohmann::json& args);

}  // namespace marco
