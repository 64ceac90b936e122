#pragma once
// What a page may send the native side. Every message of a page is untrusted: it is read with a
// bound on its size and on its nesting, and the arguments of each framework operation are checked
// against what that operation takes before the operation sees them, so that no operation can meet
// a value of another kind. A message or call that does not fit is refused with a text; the
// program goes on.
//
// A message is the call's id, a line end, then the call as JSON. The id stands outside the JSON
// so that nothing the call carries can keep it from being read: whatever the rest holds, the call
// is answered.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace marco {

// Deeper values than this are never built: copying or writing out a value recurses once per level.
inline constexpr int anidamiento_maximo_mensaje = 128;

// Well above the largest message a page has reason to send: an HTTP request whose body is as long
// as the facility takes an answer's (1 MiB, 1.4 MB once in base64), with its headers.
inline constexpr size_t tamano_maximo_mensaje = size_t{4} << 20;

struct MensajePagina {
  std::string id;                    // empty when the message carries none: nobody can be answered
  nlohmann::json valor;              // the call, when it could be read
  std::optional<std::string> fallo;  // why it cannot be taken: the text the page receives
};

// Nothing past the id is read of a message over the size bound.
MensajePagina leer_mensaje_pagina(std::string_view texto);

// Empty when `args` fit the framework operation `operacion` (or it takes none); otherwise the
// text the page receives. Arguments that are not an object, a missing key and a key holding null
// all count as absent.
std::optional<std::string> comprobar_argumentos(std::string_view operacion, const nlohmann::json& args);

}  // namespace marco
