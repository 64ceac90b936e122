#include "marco/argumentos.h"

#include <charconv>
#include <cstdio>

namespace marco {

namespace {

// A string as a debug formatter quotes it: escapes for the quote, the backslash and the usual
// control characters, \u{..} for the other control characters.
std::string citar(const std::string& s) {
  std::string r = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        r += "\\\"";
        continue;
      case '\\':
        r += "\\\\";
        continue;
      case '\n':
        r += "\\n";
        continue;
      case '\r':
        r += "\\r";
        continue;
      case '\t':
        r += "\\t";
        continue;
      case '\0':
        r += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      char b[16];
      std::snprintf(b, sizeof b, "\\u{%x}", c);
      r += b;
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      // C1 control characters, U+0080 to U+009F.
      char b[16];
      std::snprintf(b, sizeof b, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
      r += b;
      ++i;
    } else {
      r += static_cast<char>(c);
    }
  }
  r += '"';
  return r;
}

// Shortest round-trip digits in plain decimal notation, always with a decimal point.
std::string decimal(double d) {
  char b[400];
  auto [fin, ec] = std::to_chars(b, b + sizeof b, d, std::chars_format::fixed);
  std::string s = ec == std::errc() ? std::string(b, fin) : std::to_string(d);
  if (s.find('.') == std::string::npos && s.find_first_of("0123456789") != std::string::npos) s += ".0";
  return s;
}

std::string texto_bytes(const Llamada& llamada, std::string_view clave) {
  return "command " + llamada.nombre + " expected a value for key " + std::string(clave) +
         " but the IPC call used a bytes payload";
}

// The value under the key, or nullptr when absent in any of the ways that count as absent.
const nlohmann::json* buscar(const Llamada& llamada, std::string_view clave) {
  const auto& args = llamada.argumentos;
  if (!args.is_object()) return nullptr;
  auto it = args.find(clave);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::string describir_valor_json(const nlohmann::json& valor) {
  switch (valor.type()) {
    case nlohmann::json::value_t::null:
      return "unit value";
    case nlohmann::json::value_t::boolean:
      return valor.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(valor.get<uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(valor.get<int64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + decimal(valor.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + citar(valor.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string texto_argumento_invalido(std::string_view operacion, std::string_view clave, const nlohmann::json& valor,
                                     std::string_view esperado) {
  return "invalid args `" + std::string(clave) + "` for command `" + std::string(operacion) +
         "`: invalid type: " + describir_valor_json(valor) + ", expected " + std::string(esperado);
}

std::string texto_argumento_ausente(std::string_view operacion, std::string_view clave) {
  return "invalid args `" + std::string(clave) + "` for command `" + std::string(operacion) + "`: missing field `" +
         std::string(clave) + "`";
}

Resultado<std::optional<std::string>> leer_argumento_texto(const Llamada& llamada, std::string_view clave) {
  if (llamada.bytes) return fallo(texto_bytes(llamada, clave));
  const nlohmann::json* v = buscar(llamada, clave);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return fallo(texto_argumento_invalido(llamada.nombre, clave, *v, "a string"));
  return std::optional<std::string>{v->get<std::string>()};
}

Resultado<std::optional<bool>> leer_argumento_booleano(const Llamada& llamada, std::string_view clave) {
  if (llamada.bytes) return fallo(texto_bytes(llamada, clave));
  const nlohmann::json* v = buscar(llamada, clave);
  if (!v) return std::optional<bool>{};
  if (!v->is_boolean()) return fallo(texto_argumento_invalido(llamada.nombre, clave, *v, "a boolean"));
  return std::optional<bool>{v->get<bool>()};
}

}  // namespace marco
