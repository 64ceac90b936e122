// A request of the page as the HTTP facility keeps it: what goes back to the page, its end, and
// the sweep of those left alone.
#include <algorithm>

#include "marco/http_interno.h"

namespace marco::http {

namespace {

// The most body bytes handed over at once.
constexpr size_t TROZO = size_t{64} * 1024;

}  // namespace

std::optional<Resultado<json>> respuesta_lectura(Peticion& p, bool& ultima) {
  ultima = false;
  if (!p.datos.empty()) {
    const size_t n = std::min(p.datos.size(), TROZO);
    std::string b64 = a_base64(p.datos.data(), n);
    p.datos.erase(0, n);
    ultima = p.datos.empty() && p.terminada && !p.error;
    return Resultado<json>(json{{"datos", std::move(b64)}, {"fin", ultima}});
  }
  if (p.error) {
    ultima = true;
    return Resultado<json>(Fallo{*p.error});
  }
  if (p.terminada) {
    ultima = true;
    return Resultado<json>(json{{"datos", ""}, {"fin", true}});
  }
  return std::nullopt;
}

void cancelar_peticion(const std::shared_ptr<Peticion>& p) {
  Responder al_enviar, al_leer;
  {
    std::lock_guard<std::mutex> l(p->m);
    p->cancelada = true;
    al_enviar = std::move(p->al_enviar);
    al_leer = std::move(p->al_leer);
    p->al_enviar = nullptr;
    p->al_leer = nullptr;
    if (p->multi) curl_multi_wakeup(p->multi);
  }
  if (al_enviar) al_enviar(Fallo{"request cancelled"});
  if (al_leer) al_leer(Fallo{"body cancelled"});
}

void contar_fin(const std::shared_ptr<Estado>& estado, const std::shared_ptr<Peticion>& p,
                std::optional<std::string> fallo_texto) {
  Responder al_enviar, al_leer;
  std::optional<Resultado<json>> lectura;
  bool ultima = false;
  {
    std::lock_guard<std::mutex> l(p->m);
    p->multi = nullptr;
    if (p->cancelada) return;
    if (!fallo_texto && !p->cabeceras_listas) fallo_texto = "no answer from the server";
    if (fallo_texto && p->al_enviar) {
      al_enviar = std::move(p->al_enviar);
      p->al_enviar = nullptr;
      ultima = true;
    } else {
      if (fallo_texto) p->error = fallo_texto;
      p->terminada = true;
      if (p->al_leer) {
        lectura = respuesta_lectura(*p, ultima);
        if (lectura) {
          al_leer = std::move(p->al_leer);
          p->al_leer = nullptr;
          p->ultimo_uso = Reloj::now();
        }
      }
    }
  }
  if (ultima) estado->quitar(p->id);
  if (al_enviar) al_enviar(Fallo{*fallo_texto});
  if (al_leer) al_leer(std::move(*lectura));
}

long barrer(Estado& e) {
  const auto ahora = Reloj::now();
  long espera = -1;
  std::vector<std::shared_ptr<Peticion>> vencidas;
  {
    std::lock_guard<std::mutex> l(e.m);
    for (auto it = e.peticiones.begin(); it != e.peticiones.end();) {
      Peticion& p = *it->second;
      Reloj::duration resta{};
      bool esperada = false;
      {
        std::lock_guard<std::mutex> lp(p.m);
        esperada = p.al_enviar || p.al_leer;
        resta = e.sin_uso - (ahora - p.ultimo_uso);
      }
      if (!esperada && resta <= Reloj::duration::zero()) {
        vencidas.push_back(std::move(it->second));
        it = e.peticiones.erase(it);
        continue;
      }
      if (!esperada) {
        const long ms = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(resta).count());
        espera = espera < 0 ? ms : std::min(espera, ms);
      }
      ++it;
    }
  }
  for (const auto& p : vencidas) cancelar_peticion(p);
  return espera;
}

}  // namespace marco::http
