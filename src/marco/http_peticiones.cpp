// A request of the page as the HTTP facility keeps it: what goes back to the page, its end, and
// the sweep of those left alone.
#include <algorithm>

#include "marco/http_interno.h"

namespace marco::http {

namespace {

// The most body bytes handed over at once.
constexpr size_t TROZO = size_t{64} * 1024;

}  // namespace

// Hands the page at most TROZO bytes from the front of p.datos as base64, or else the stored
// error, or else an empty final chunk; nullopt means nothing is ready yet and the caller keeps its
// waiting callback. Buffered bytes go out before an error, so data that came in ahead of a failure
// is still delivered. Example: 150 KiB buffered comes out as 64, 64 and 22 KiB, and "fin" is true
// on the last only if the request has already ended without error. `ultima` tells the caller the
// request can be dropped.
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

// Marks the request cancelled and takes both callbacks out while p->m is held, then calls them
// after the lock is released, so a callback that reaches back into the request does not block on
// p->m. Once cancelada is set, contar_fin returns early, and waking the multi handle lets its loop
// see the change.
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

// Settles a finished transfer. A failure while the headers are still awaited goes to al_enviar
// alone; otherwise the outcome is stored in error/terminada so later reads see it, and a read
// already waiting is answered now. When the answer is final, the request is removed from estado
// before either callback runs.
void contar_fin(const std::shared_ptr<Estado>& estado, const std::shared_ptr<Peticion>& p,
                std::optional<std::string> fallo_texto) {
  Responder al_enviar, al_leer;
  std::optional<Resultado<json>> lectura;
  bool ultima = false;
  {
    std::lock_guard<std::mutex> l(p->m);
    p->multi = nullptr;
    if (p->cancelada) return;
    // A transfer that ends cleanly before its header block was complete still counts as failed,
    // with this text.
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
          tocar(*estado, *p);
        }
      }
    }
  }
  if (ultima) estado->quitar(p->id);
  if (al_enviar) al_enviar(Fallo{*fallo_texto});
  if (al_leer) al_leer(std::move(*lectura));
}

// Returns the milliseconds until the next sweep is due, or -1 when none is scheduled
// (proximo_barrido holds the maximum rep). When due, it drops every request with no callback
// waiting whose last use is at least sin_uso old, and schedules the next sweep for the earliest
// remaining deadline.
long barrer(Estado& e) {
  constexpr Reloj::rep nunca = std::numeric_limits<Reloj::rep>::max();
  const auto hasta = [&e](Reloj::time_point ahora) -> long {
    const Reloj::rep debido = e.proximo_barrido.load();
    if (debido == nunca) return -1;
    const auto resta = Reloj::time_point(Reloj::duration(debido)) - ahora;
    // Rounded up, so 2.3 ms left gives 3 and the loop does not wake just before the deadline; a
    // past deadline gives 0.
    return std::max<long>(0, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(resta).count()));
  };
  const auto ahora = Reloj::now();
  if (e.proximo_barrido.load() > ahora.time_since_epoch().count()) return hasta(ahora);
  // A request touched from here on brings the next sweep forward by itself.
  e.proximo_barrido.store(nunca);

  std::optional<Reloj::time_point> siguiente;
  std::vector<std::shared_ptr<Peticion>> vencidas;
  {
    std::lock_guard<std::mutex> l(e.m);
    for (auto it = e.peticiones.begin(); it != e.peticiones.end();) {
      Peticion& p = *it->second;
      bool esperada = false;
      Reloj::time_point debida;
      {
        std::lock_guard<std::mutex> lp(p.m);
        esperada = p.al_enviar || p.al_leer;
        debida = p.ultimo_uso + e.sin_uso;
      }
      // One waited on falls due only once its answer is handed over, which touches it.
      if (!esperada && debida <= ahora) {
        vencidas.push_back(std::move(it->second));
        it = e.peticiones.erase(it);
        continue;
      }
      if (!esperada && (!siguiente || debida < *siguiente)) siguiente = debida;
      ++it;
    }
  }
  // Cancelled only after e.m is released, since cancelar_peticion takes each request's own lock
  // and may run callbacks.
  for (const auto& p : vencidas) cancelar_peticion(p);
  if (siguiente) e.programar_barrido(*siguiente, false);
  return hasta(Reloj::now());
}

}  // namespace marco::http
