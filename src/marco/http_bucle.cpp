// The HTTP facility's transfer thread: one libcurl multi handle drives every transfer at once
// and keeps the connections and TLS sessions for the next requests.
#include <openssl/pem.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "marco/http_interno.h"

namespace marco {

namespace http {

namespace {

// Cancelled transfers leave; a paused body goes on once the page has read some of it.
void revisar(Transferencias& vivas) {
  for (auto it = vivas.begin(); it != vivas.end();) {
    Transferencia& x = *it->second;
    ++it;  // `x` may leave the map below
    bool cancelada = false, reanudar = false;
    {
      std::lock_guard<std::mutex> l(x.p->m);
      if (x.p->cancelada) {
        cancelada = true;
      } else if (x.p->pausada && x.p->datos.size() < LIMITE_BUFFER) {
        x.p->pausada = false;
        reanudar = true;
      }
    }
    // Out of the lock: the transfer may hold the last reference to the request, and its mutex.
    if (cancelada) vivas.erase(x.easy);
    if (reanudar) curl_easy_pause(x.easy, CURLPAUSE_CONT);
  }
}

// The transfer loop. It sleeps until a socket, one of curl's own timers or a request left alone
// needs it, or until it is woken for new work, a cancel or a read.
void bucle_transferencias(const std::shared_ptr<Estado>& estado) {
#ifndef _WIN32
  // curl runs without signal handling of its own; a peer that closes while we write must give
  // an error, not end the process with SIGPIPE.
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);
#endif
  Transferencias vivas;
  CURLM* multi = estado->multi;
  for (;;) {
    std::deque<std::shared_ptr<Peticion>> nuevas;
    {
      std::lock_guard<std::mutex> l(estado->m_bucle);
      if (estado->parar) break;
      nuevas.swap(estado->nuevas);
    }
    for (const auto& p : nuevas) empezar_transferencia(vivas, estado, p);
    int activos = 0;
    curl_multi_perform(multi, &activos);
    int quedan = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &quedan)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = vivas.find(msg->easy_handle);
      if (it != vivas.end()) fin_de_salto(vivas, *it->second, msg->data.result);
    }
    revisar(vivas);
    const long espera = barrer(*estado);
    curl_multi_poll(multi, nullptr, 0, espera < 0 ? 24 * 3600 * 1000 : static_cast<int>(espera), nullptr);
  }
  vivas.clear();
}

}  // namespace

}  // namespace http

using namespace http;

ServicioHttp::ServicioHttp(std::string ca_extra_pem, uint64_t limite_cuerpo, std::chrono::milliseconds sin_uso)
    : estado_(std::make_shared<Estado>()) {
  estado_->limite_cuerpo = limite_cuerpo;
  estado_->sin_uso = sin_uso;
  static std::once_flag curl_listo;
  std::call_once(curl_listo, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  estado_->multi = curl_multi_init();
  estado_->sesiones = curl_share_init();
  if (estado_->sesiones) curl_share_setopt(estado_->sesiones, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (!ca_extra_pem.empty()) {
    // A malformed extra certificate widens nothing: the system store alone stays in force.
    BIO* bio = BIO_new_mem_buf(ca_extra_pem.data(), static_cast<int>(ca_extra_pem.size()));
    while (bio) {
      X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      if (!c) break;
      estado_->cas_extra.push_back(c);
    }
    BIO_free(bio);
  }
  if (estado_->multi) estado_->hilo = std::thread(bucle_transferencias, estado_);
}

ServicioHttp::~ServicioHttp() {
  std::map<uint64_t, std::shared_ptr<Peticion>> vivas;
  {
    std::lock_guard<std::mutex> l(estado_->m);
    estado_->cerrando = true;
    vivas.swap(estado_->peticiones);
  }
  for (auto& [id, p] : vivas) cancelar_peticion(p);
  if (estado_->hilo.joinable()) {
    {
      std::lock_guard<std::mutex> l(estado_->m_bucle);
      estado_->parar = true;
    }
    curl_multi_wakeup(estado_->multi);
    estado_->hilo.join();
  }
  if (estado_->multi) curl_multi_cleanup(estado_->multi);
  if (estado_->sesiones) curl_share_cleanup(estado_->sesiones);
}

}  // namespace marco
