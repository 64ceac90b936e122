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
  m.valor = json::parse(texto, podar, false);
  if (hondo) m.fallo = "invalid message: nested deeper than " + std::to_string(anidamiento_maximo_mensaje) + " levels";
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
