#pragma once
// The HTTP facility behind the bridge's fetch: the page starts a request, sends it, reads its
// body piece by piece and may cancel it. One thread of its own drives every transfer at once, so
// a long poll never holds back another request, and keeps the connections to the service for the
// next requests.
//
// Operations and their JSON (all ids are numbers):
//   "iniciar"  {metodo, url, cabeceras: [[nombre, valor], ...], cuerpo_b64?} -> {id}
//   "enviar"   {id} -> {estado, texto_estado, url, redirigida, cabeceras: [[nombre, valor], ...], cuerpo}
//              (answered once status and headers have arrived; `cuerpo` is the body's id)
//   "leer"     {id: body id} -> {datos: base64, fin}
//              (a body longer than the facility's bound fails, announced by Content-Length or not)
//   "cancelar" / "cancelar_cuerpo" {id} -> null
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "marco/permisos.h"
#include "marco/resultado.h"

namespace marco {

class ServicioHttp {
 public:
  // `ca_extra_pem`: certificates trusted besides the system store; empty for none.
  // `limite_cuerpo`: the most bytes of an answer's body, once decoded; 0 for no bound.
  // `sin_uso`: a request that nobody waits on and that the page has not touched for this long
  // (an answer or body left unread, a request never sent) is cancelled and forgotten.
  ServicioHttp(std::string ca_extra_pem, uint64_t limite_cuerpo,
               std::chrono::milliseconds sin_uso = std::chrono::minutes(2));
  ~ServicioHttp();
  ServicioHttp(const ServicioHttp&) = delete;
  ServicioHttp& operator=(const ServicioHttp&) = delete;

  // `responder` is called exactly once, on any thread. A request belongs to `propietario`, the
  // page load that started it.
  void atender(std::string_view operacion, const nlohmann::json& args, const AmbitoUrl& ambito,
               std::function<void(Resultado<nlohmann::json>)> responder, const std::string& propietario = {});

  // Cancels and forgets every request of `propietario` (its page is gone).
  void soltar(const std::string& propietario);

  // Requests held now, answered or not (for tests and diagnostics).
  size_t retenidas() const;

  struct Estado;

 private:
  std::shared_ptr<Estado> estado_;
};

}  // namespace marco
