#pragma once
// What the files of the HTTP facility share: the text helpers, a request with the facility's
// table of them, and one transfer as the transfer loop drives it.
#include <curl/curl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "marco/http.h"

namespace marco {

namespace http {

using nlohmann::json;
using Responder = std::function<void(Resultado<json>)>;
using Reloj = std::chrono::steady_clock;
using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// Body bytes kept for the page before the transfer is paused.
inline constexpr size_t LIMITE_BUFFER = 1 << 20;

inline const std::string TEXTO_AMBITO = "url not allowed on the configured scope: ";

// ---- text (http_texto.cpp) ------------------------------------------------------------------

std::string a_base64(const char* datos, size_t n);
std::optional<std::string> de_base64(std::string_view texto);
// Header values and reason phrases are bytes; like the web platform, read each byte as one
// character, which also keeps the JSON valid whatever the server sent.
std::string de_latin1(std::string_view bytes);
// Spaces and non-ASCII bytes travel percent-encoded, as a browser would send them.
std::string codificar_url(std::string_view url);
std::string minusculas(std::string_view s);
std::string_view recortar(std::string_view s);
bool es_token(std::string_view s);
bool valor_valido(std::string_view s);
// Set by the client itself; a page's value for them is dropped, as fetch does.
bool cabecera_prohibida(const std::string& nombre_minusculas);

struct BorrarUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlCurl = std::unique_ptr<CURLU, BorrarUrl>;

std::optional<std::string> parte_url(CURLU* u, CURLUPart cual, unsigned banderas = 0);
std::string origen_de(CURLU* u);

// ---- a request and the table of them (http_peticiones.cpp) ------------------------------------

struct Peticion {
  uint64_t id = 0;
  std::string metodo;
  std::string url;
  Cabeceras cabeceras;
  std::string cuerpo;
  bool con_cuerpo = false;
  AmbitoUrl ambito;
  std::string propietario;  // the page load that started it

  std::mutex m;
  std::atomic<bool> cancelada{false};
  bool lanzada = false;
  bool cabeceras_listas = false;
  bool terminada = false;
  std::optional<std::string> error;
  Responder al_enviar;
  Responder al_leer;
  std::string datos;  // body bytes not yet handed to the page
  bool pausada = false;
  Reloj::time_point ultimo_uso;  // the page's last call on it, or its last answer to the page
  CURLM* multi = nullptr;        // set while the transfer loop runs, to wake it
};

}  // namespace http

struct ServicioHttp::Estado {
  std::mutex m;
  std::map<uint64_t, std::shared_ptr<http::Peticion>> peticiones;
  uint64_t siguiente = 1;
  bool cerrando = false;
  std::vector<X509*> cas_extra;
  uint64_t limite_cuerpo = 0;  // 0: no bound
  std::chrono::milliseconds sin_uso{0};

  // The transfer loop: one thread drives every transfer on one multi handle, which keeps the
  // connections (and their TLS sessions) to reuse. New transfers are queued and the loop woken.
  CURLM* multi = nullptr;
  // TLS sessions, for a cheap handshake when a connection has to be made again (the service
  // closes idle ones). Used by the loop's thread alone, so it needs no locks.
  CURLSH* sesiones = nullptr;
  std::thread hilo;
  std::mutex m_bucle;
  std::deque<std::shared_ptr<http::Peticion>> nuevas;
  bool parar = false;
  // The earliest time a request left alone may fall due (steady-clock ticks; the most there are
  // when none can). The sweep walks the table only once this time has come: walking it at every
  // wake made each start cost as much as every request already held.
  std::atomic<http::Reloj::rep> proximo_barrido{std::numeric_limits<http::Reloj::rep>::max()};

  ~Estado() {
    for (X509* c : cas_extra) X509_free(c);
  }

  std::shared_ptr<http::Peticion> buscar(uint64_t id) {
    std::lock_guard<std::mutex> l(m);
    auto it = peticiones.find(id);
    return it == peticiones.end() ? nullptr : it->second;
  }

  std::shared_ptr<http::Peticion> quitar(uint64_t id) {
    std::lock_guard<std::mutex> l(m);
    auto it = peticiones.find(id);
    if (it == peticiones.end()) return nullptr;
    auto p = std::move(it->second);
    peticiones.erase(it);
    return p;
  }

  // Brings the sweep forward to `cuando` when it is due later (or not at all), and wakes the loop
  // to sleep for the new time unless the loop itself asks. Any thread, any lock held.
  void programar_barrido(http::Reloj::time_point cuando, bool despertar = true) {
    const http::Reloj::rep t = cuando.time_since_epoch().count();
    http::Reloj::rep actual = proximo_barrido.load();
    while (t < actual) {
      if (proximo_barrido.compare_exchange_weak(actual, t)) {
        if (despertar && multi) curl_multi_wakeup(multi);
        return;
      }
    }
  }

  void encargar(std::shared_ptr<http::Peticion> p) {
    {
      std::lock_guard<std::mutex> l(m_bucle);
      nuevas.push_back(std::move(p));
    }
    curl_multi_wakeup(multi);
  }
};

namespace http {

using Estado = ServicioHttp::Estado;

// The page touched the request, or it handed the page an answer: the request is left alone from
// now, and falls due after the facility's time. With the request's lock held, or before anyone
// else can see the request.
inline void tocar(Estado& e, Peticion& p) {
  p.ultimo_uso = Reloj::now();
  e.programar_barrido(p.ultimo_uso + e.sin_uso);
}

// With the request's lock held: the answer for a reader, or none while it has to wait.
// `ultima` tells that the body is over (its end or its failure handed over).
std::optional<Resultado<json>> respuesta_lectura(Peticion& p, bool& ultima);
void cancelar_peticion(const std::shared_ptr<Peticion>& p);
// Hands the end of a transfer to whoever waits for it. Its handle is gone by now: the connection
// went back to the loop's cache, or was closed.
void contar_fin(const std::shared_ptr<Estado>& estado, const std::shared_ptr<Peticion>& p,
                std::optional<std::string> fallo_texto);
// Requests that nobody waits on and that the page has left alone for the facility's time are
// cancelled and forgotten, with whatever of their answer they hold: their page is gone or has
// stopped reading. Gives how long the loop may sleep until the next one may be due, in ms, or -1
// when none can be.
long barrer(Estado& e);

// ---- one transfer (http_transferencia.cpp) ------------------------------------------------------

struct Transferencia {
  std::shared_ptr<Estado> estado;
  std::shared_ptr<Peticion> p;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // the loop's, not owned
  curl_slist* lista = nullptr;
  bool anadida = false;

  // the request as it stands at this hop
  std::string metodo;
  std::string url;
  UrlCurl curlu;
  Cabeceras cabeceras;
  std::string cuerpo;
  bool con_cuerpo = false;
  bool redirigida = false;
  int saltos = 0;

  // the answer of this hop
  int codigo = 0;
  std::string texto_estado;
  Cabeceras recibidas;
  bool bloque_final = false;
  bool redireccion = false;
  std::string ubicacion;
  uint64_t recibidos = 0;  // body bytes taken, once decoded
  bool excedido = false;   // the body is longer than the bound
  char error[CURL_ERROR_SIZE] = {};

  ~Transferencia() {
    if (multi && easy && anadida) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(lista);
  }
};

using Transferencias = std::map<CURL*, std::unique_ptr<Transferencia>>;

void empezar_transferencia(Transferencias& vivas, const std::shared_ptr<Estado>& estado,
                           const std::shared_ptr<Peticion>& p);
void fin_de_salto(Transferencias& vivas, Transferencia& x, CURLcode rc);

}  // namespace http

}  // namespace marco
