#pragma once
// How a command reads one named argument of a page call, and the framework's texts for a call
// whose arguments do not fit.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "marco/aplicacion.h"
#include "marco/resultado.h"

namespace marco {

// A missing key, a key holding null and arguments that are not an object all give none.
// Raw bytes, or a value of another kind, give the failure text the page receives.
Resultado<std::optional<std::string>> leer_argumento_texto(const Llamada& llamada, std::string_view clave);
Resultado<std::optional<bool>> leer_argumento_booleano(const Llamada& llamada, std::string_view clave);

// How a JSON deserialiser names the value it was given, e.g. "integer `5`", "string \"x\"".
std::string describir_valor_json(const nlohmann::json& valor);

// The framework's texts for an argument of a page call that is not what the operation takes:
// "invalid args `clave` for command `operacion`: invalid type: <the value>, expected <esperado>"
// and, for one that is required and absent, "...: missing field `clave`".
std::string texto_argumento_invalido(std::string_view operacion, std::string_view clave, const nlohmann::json& valor,
                                     std::string_view esperado);
std::string texto_argumento_ausente(std::string_view operacion, std::string_view clave);

}  // namespace marco
