#pragma once
// Calls one command of the dispatcher as the page does, and waits for its answer: the window
// commands answer later, from a task.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comandos.h"

struct ResultadoLlamada {
  bool atendido = false;    // the dispatcher took the name
  bool respondido = false;  // an answer came
  bool ok = false;
  std::string texto;  // the JSON answer, or the failure text
};

inline ResultadoLlamada llamar_comando(marco::Aplicacion& app, const std::string& nombre,
                                       nlohmann::json args = nlohmann::json::object(),
                                       std::optional<std::vector<uint8_t>> bytes = std::nullopt) {
  auto promesa = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto futuro = promesa->get_future();
  marco::Llamada l;
  l.nombre = nombre;
  l.argumentos = std::move(args);
  l.bytes = std::move(bytes);
  l.app = &app;
  l.respuesta = marco::Respuesta([promesa](bool ok, std::string t) { promesa->set_value({ok, std::move(t)}); });
  ResultadoLlamada r;
  r.atendido = atender_comando(l);
  // A name the dispatcher does not take is never answered: no need to wait for it.
  if (futuro.wait_for(std::chrono::seconds(r.atendido ? 5 : 0)) == std::future_status::ready) {
    auto [ok, texto] = futuro.get();
    r.respondido = true;
    r.ok = ok;
    r.texto = std::move(texto);
  }
  return r;
}
