#include "marco/entrada_pagina.h"

#include <algorithm>
#include <vector>

#include "marco/argumentos.h"

namespace marco {

namespace {

using json = nlohmann::json;

enum class Tipo { texto, entero, pares_de_texto, cualquiera };

struct Argumento {
  const char* clave;
  Tipo tipo;
  bool obligatorio;
};

struct Firma {
  const char* operacion;
  std::vector<Argumento> argumentos;
};

// The framework operations that read arguments, and what each takes. Those not listed read none.
const std::vector<Firma>& firmas() {
  static const std::vector<Firma> tabla = {
      {"marco:eventos|emitir", {{"evento", Tipo::texto, true}, {"payload", Tipo::cualquiera, false}}},
      {"marco:eventos|emitir_a",
       {{"evento", Tipo::texto, true}, {"destino", Tipo::texto, true}, {"payload", Tipo::cualquiera, false}}},
      {"marco:eventos|escuchar", {{"evento", Tipo::texto, true}, {"oyente", Tipo::entero, true}}},
      {"marco:eventos|dejar", {{"oyente", Tipo::entero, true}}},
      {"marco:http|iniciar",
       {{"metodo", Tipo::texto, false},
        {"url", Tipo::texto, true},
        {"cabeceras", Tipo::pares_de_texto, false},
        {"cuerpo_b64", Tipo::texto, false}}},
      {"marco:http|enviar", {{"id", Tipo::entero, true}}},
      {"marco:http|leer", {{"id", Tipo::entero, true}}},
      {"marco:http|cancelar", {{"id", Tipo::entero, true}}},
      {"marco:http|cancelar_cuerpo", {{"id", Tipo::entero, true}}},
  };
  return tabla;
}

// Why a text that json::parse gave up on is no JSON. Run only on such a text, and only for the
// reason's sake: what it carries is never echoed, as it may be a token.
class MotivoNoJson : public nlohmann::json_sax<json> {
 public:
  std::string motivo = "invalid message: not JSON";

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // A JavaScript string may hold half of a UTF-16 pair, which JSON.stringify writes as an
    // escape; no UTF-8 text can hold it. Refused rather than replaced: a token or a URL that
    // arrived changed would do more harm than a clear refusal.
    if (std::string_view(e.what()).find("surrogate U+") != std::string_view::npos) {
      motivo = "invalid message: a string holds a lone UTF-16 surrogate";
    }
    return false;
  }
};

// The id a page's bridge gives a call: its page load's mark, a colon and a number.
constexpr size_t largo_maximo_id = 64;

bool es_id(std::string_view s) {
  return !s.empty() && s.size() <= largo_maximo_id && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '-' ||
           c == '_';
  });
}

bool es_par_de_texto(const json& v) { return v.is_array() && v.size() == 2 && v[0].is_string() && v[1].is_string(); }

// What the value should have been, or none when it is of the kind taken.
std::optional<const char*> esperado(Tipo tipo, const json& v) {
  switch (tipo) {
    case Tipo::texto:
      if (v.is_string()) return std::nullopt;
      return "a string";
    case Tipo::entero:
      if (v.is_number_unsigned()) return std::nullopt;
      return "a non-negative integer";
    case Tipo::pares_de_texto:
      if (v.is_array() && std::all_of(v.begin(), v.end(), es_par_de_texto)) return std::nullopt;
      return "a sequence of [name, value] string pairs";
    case Tipo::cualquiera:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

MensajePagina leer_mensaje_pagina(std::string_view texto) {
  MensajePagina m;
  const size_t salto = texto.substr(0, largo_maximo_id + 1).find('\n');
  if (salto == std::string_view::npos || !es_id(texto.substr(0, salto))) return m;
  m.id = std::string(texto.substr(0, salto));
  if (texto.size() > tamano_maximo_mensaje) {
    m.fallo = "invalid message: larger than " + std::to_string(tamano_maximo_mensaje) + " bytes";
    return m;
  }
  const std::string_view llamada = texto.substr(salto + 1);

  bool hondo = false;
  // Values nested past the bound are skipped as they are read, never built.
  const json::parser_callback_t podar = [&hondo](int profundidad, json::parse_event_t suceso, json&) {
    if (profundidad > anidamiento_maximo_mensaje &&
        (suceso == json::parse_event_t::object_start || suceso == json::parse_event_t::array_start)) {
      hondo = true;
      return false;
    }
    return true;
  };
  m.valor = json::parse(llamada, podar, false);
  if (hondo) {
    m.fallo = "invalid message: nested deeper than " + std::to_string(anidamiento_maximo_mensaje) + " levels";
  } else if (m.valor.is_discarded()) {
    MotivoNoJson motivo;
    json::sax_parse(llamada, &motivo);
    m.fallo = std::move(motivo.motivo);
  }
  return m;
}

std::optional<std::string> comprobar_argumentos(std::string_view operacion, const json& args) {
  for (const Firma& f : firmas()) {
    if (operacion != f.operacion) continue;
    for (const Argumento& a : f.argumentos) {
      const json* v = nullptr;
      if (args.is_object()) {
        auto it = args.find(a.clave);
        if (it != args.end() && !it->is_null()) v = &*it;
      }
      if (!v) {
        if (a.obligatorio) return texto_argumento_ausente(operacion, a.clave);
        continue;
      }
      if (auto falta = esperado(a.tipo, *v)) return texto_argumento_invalido(operacion, a.clave, *v, *falta);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace marco
