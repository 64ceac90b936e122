#include "marco/http.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace marco {

using nlohmann::json;
using Responder = std::function<void(Resultado<json>)>;
using Reloj = std::chrono::steady_clock;

namespace {

// Body bytes kept for the page before the transfer is paused, and the most handed over at once.
constexpr size_t LIMITE_BUFFER = 1 << 20;
constexpr size_t TROZO = size_t{64} * 1024;
constexpr int MAX_REDIRECCIONES = 20;

const std::string TEXTO_AMBITO = "url not allowed on the configured scope: ";

using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// ---- small helpers ----------------------------------------------------------------------

const char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string a_base64(const char* datos, size_t n) {
  std::string r;
  r.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    uint32_t v = (uint8_t(datos[i]) << 16) | (uint8_t(datos[i + 1]) << 8) | uint8_t(datos[i + 2]);
    r += ALFABETO[v >> 18];
    r += ALFABETO[(v >> 12) & 63];
    r += ALFABETO[(v >> 6) & 63];
    r += ALFABETO[v & 63];
  }
  if (i < n) {
    uint32_t v = uint8_t(datos[i]) << 16;
    if (i + 1 < n) v |= uint8_t(datos[i + 1]) << 8;
    r += ALFABETO[v >> 18];
    r += ALFABETO[(v >> 12) & 63];
    r += (i + 1 < n) ? ALFABETO[(v >> 6) & 63] : '=';
    r += '=';
  }
  return r;
}

std::optional<std::string> de_base64(std::string_view texto) {
  std::string r;
  uint32_t acumulado = 0;
  int bits = 0;
  size_t relleno = 0;
  for (char c : texto) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++relleno;
      continue;
    } else
      return std::nullopt;
    if (relleno) return std::nullopt;
    acumulado = (acumulado << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      r += char((acumulado >> bits) & 0xff);
    }
  }
  if (relleno > 2) return std::nullopt;
  return r;
}

// Header values and reason phrases are bytes; like the web platform, read each byte as one
// character, which also keeps the JSON valid whatever the server sent.
std::string de_latin1(std::string_view bytes) {
  std::string r;
  r.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      r += char(c);
    } else {
      r += char(0xC0 | (c >> 6));
      r += char(0x80 | (c & 0x3F));
    }
  }
  return r;
}

// Spaces and non-ASCII bytes travel percent-encoded, as a browser would send them.
std::string codificar_url(std::string_view url) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : url) {
    if (c == ' ' || c >= 0x80) {
      r += '%';
      r += HEX[c >> 4];
      r += HEX[c & 15];
    } else {
      r += char(c);
    }
  }
  return r;
}

std::string minusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::string_view recortar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool es_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == 0) return false;
  }
  return true;
}

bool valor_valido(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Set by the client itself; a page's value for them is dropped, as fetch does.
bool cabecera_prohibida(const std::string& nombre_minusculas) {
  static const char* const prohibidas[] = {
      "host", "content-length", "transfer-encoding", "connection",     "expect", "keep-alive",
      "te",   "trailer",        "upgrade",           "accept-encoding"};
  return std::any_of(std::begin(prohibidas), std::end(prohibidas),
                     [&](const char* p) { return nombre_minusculas == p; });
}

struct BorrarUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlCurl = std::unique_ptr<CURLU, BorrarUrl>;

std::optional<std::string> parte_url(CURLU* u, CURLUPart cual, unsigned banderas = 0) {
  char* t = nullptr;
  if (curl_url_get(u, cual, &t, banderas) != CURLUE_OK || !t) return std::nullopt;
  std::string r(t);
  curl_free(t);
  return r;
}

std::string origen_de(CURLU* u) {
  return parte_url(u, CURLUPART_SCHEME).value_or("") + "://" + minusculas(parte_url(u, CURLUPART_HOST).value_or("")) +
         ":" + parte_url(u, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
}

}  // namespace

// ---- shared state ---------------------------------------------------------------------------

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

struct ServicioHttp::Estado {
  std::mutex m;
  std::map<uint64_t, std::shared_ptr<Peticion>> peticiones;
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
  std::deque<std::shared_ptr<Peticion>> nuevas;
  bool parar = false;

  ~Estado() {
    for (X509* c : cas_extra) X509_free(c);
  }

  std::shared_ptr<Peticion> buscar(uint64_t id) {
    std::lock_guard<std::mutex> l(m);
    auto it = peticiones.find(id);
    return it == peticiones.end() ? nullptr : it->second;
  }

  std::shared_ptr<Peticion> quitar(uint64_t id) {
    std::lock_guard<std::mutex> l(m);
    auto it = peticiones.find(id);
    if (it == peticiones.end()) return nullptr;
    auto p = std::move(it->second);
    peticiones.erase(it);
    return p;
  }

  void encargar(std::shared_ptr<Peticion> p) {
    {
      std::lock_guard<std::mutex> l(m_bucle);
      nuevas.push_back(std::move(p));
    }
    curl_multi_wakeup(multi);
  }
};

namespace {

using Estado = ServicioHttp::Estado;

// With the request's lock held: the answer for a reader, or none while it has to wait.
// `ultima` tells that the body is over (its end or its failure handed over).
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

CURLcode anadir_cas(CURL*, void* ctx, void* datos) {
  auto* cas = static_cast<const std::vector<X509*>*>(datos);
  X509_STORE* almacen = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx));
  for (X509* c : *cas) X509_STORE_add_cert(almacen, c);  // added beside the system store
  return CURLE_OK;
}

// ---- one transfer, driven by the transfer loop ------------------------------------------------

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

bool idempotente(const std::string& metodo) {
  return metodo == "GET" || metodo == "HEAD" || metodo == "OPTIONS" || metodo == "PUT" || metodo == "DELETE";
}

bool es_redireccion(int codigo) {
  return codigo == 301 || codigo == 302 || codigo == 303 || codigo == 307 || codigo == 308;
}

// Whether the answer announces a body longer than the bound; such a body is not fetched at all.
bool anuncia_exceso(const Transferencia& x) {
  const uint64_t limite = x.estado->limite_cuerpo;
  if (limite == 0 || x.metodo == "HEAD") return false;
  for (const auto& [nombre, valor] : x.recibidas) {
    if (minusculas(nombre) != "content-length") continue;
    uint64_t largo = 0;
    const auto r = std::from_chars(valor.data(), valor.data() + valor.size(), largo);
    if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc() && largo > limite)) return true;
  }
  return false;
}

std::string texto_exceso(uint64_t limite) { return "answer body larger than " + std::to_string(limite) + " bytes"; }

size_t al_cabecera(char* b, size_t t, size_t n, void* d) {
  auto& x = *static_cast<Transferencia*>(d);
  const size_t largo = t * n;
  if (x.p->cancelada) return 0;
  if (x.bloque_final) return largo;  // trailers
  std::string_view linea(b, largo);
  while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.remove_suffix(1);

  if (linea.substr(0, 5) == "HTTP/") {
    x.codigo = 0;
    x.texto_estado.clear();
    x.recibidas.clear();
    auto esp = linea.find(' ');
    if (esp != std::string_view::npos) {
      auto resto = linea.substr(esp + 1);
      auto esp2 = resto.find(' ');
      auto cifras = resto.substr(0, esp2);
      int c = 0;
      for (char ch : cifras) c = std::isdigit(static_cast<unsigned char>(ch)) ? c * 10 + (ch - '0') : -1000000;
      x.codigo = c > 0 ? c : 0;
      if (esp2 != std::string_view::npos) x.texto_estado = de_latin1(recortar(resto.substr(esp2 + 1)));
    }
    return largo;
  }
  if (linea.empty()) {
    if (x.codigo >= 100 && x.codigo < 200) return largo;  // an interim answer; the real one follows
    x.bloque_final = true;
    if (es_redireccion(x.codigo)) {
      for (const auto& [nombre, valor] : x.recibidas) {
        if (minusculas(nombre) == "location") {
          x.redireccion = true;
          x.ubicacion = valor;
          break;
        }
      }
      if (x.redireccion) return largo;
    }
    json cabeceras = json::array();
    for (const auto& [nombre, valor] : x.recibidas) cabeceras.push_back({de_latin1(nombre), de_latin1(valor)});
    json r = {{"estado", x.codigo},         {"texto_estado", x.texto_estado},    {"url", de_latin1(x.url)},
              {"redirigida", x.redirigida}, {"cabeceras", std::move(cabeceras)}, {"cuerpo", x.p->id}};
    Responder al;
    {
      std::lock_guard<std::mutex> l(x.p->m);
      x.p->cabeceras_listas = true;
      x.p->ultimo_uso = Reloj::now();
      al = std::move(x.p->al_enviar);
      x.p->al_enviar = nullptr;
    }
    if (al) al(std::move(r));
    if (anuncia_exceso(x)) {
      x.excedido = true;
      return 0;  // ends the transfer before any of the body comes in
    }
    return largo;
  }
  if ((linea.front() == ' ' || linea.front() == '\t') && !x.recibidas.empty()) {
    x.recibidas.back().second += " ";
    x.recibidas.back().second += recortar(linea);
    return largo;
  }
  auto dos = linea.find(':');
  if (dos != std::string_view::npos && dos > 0) {
    x.recibidas.emplace_back(std::string(linea.substr(0, dos)), std::string(recortar(linea.substr(dos + 1))));
  }
  return largo;
}

size_t al_escribir(char* b, size_t t, size_t n, void* d) {
  auto& x = *static_cast<Transferencia*>(d);
  const size_t largo = t * n;
  if (x.redireccion) return largo;  // the body of a redirect is not the page's
  Responder al;
  std::optional<Resultado<json>> respuesta;
  {
    std::lock_guard<std::mutex> l(x.p->m);
    if (x.p->cancelada) return 0;
    if (x.p->datos.size() >= LIMITE_BUFFER) {
      x.p->pausada = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Counted here, on the decoded bytes: a chunked or compressed body is bounded too.
    const uint64_t limite = x.estado->limite_cuerpo;
    if (limite != 0 && largo > limite - x.recibidos) {
      // A refused body is not handed over in part: what waits for the page goes at once.
      x.excedido = true;
      std::string().swap(x.p->datos);
      return 0;
    }
    x.recibidos += largo;
    x.p->datos.append(b, largo);
    if (x.p->al_leer) {
      bool ultima = false;
      respuesta = respuesta_lectura(*x.p, ultima);
      if (respuesta) {
        al = std::move(x.p->al_leer);
        x.p->al_leer = nullptr;
        x.p->ultimo_uso = Reloj::now();
      }
    }
  }
  if (al) al(std::move(*respuesta));
  return largo;
}

bool preparar_salto(Transferencia& x) {
  if (x.anadida) {
    curl_multi_remove_handle(x.multi, x.easy);
    x.anadida = false;
  }
  curl_easy_reset(x.easy);
  curl_slist_free_all(x.lista);
  x.lista = nullptr;
  x.codigo = 0;
  x.texto_estado.clear();
  x.recibidas.clear();
  x.bloque_final = false;
  x.redireccion = false;
  x.ubicacion.clear();
  x.recibidos = 0;
  x.excedido = false;
  x.error[0] = 0;

  x.curlu.reset(curl_url());
  if (!x.curlu || curl_url_set(x.curlu.get(), CURLUPART_URL, x.url.c_str(), 0) != CURLUE_OK) return false;

  CURL* e = x.easy;
  curl_easy_setopt(e, CURLOPT_CURLU, x.curlu.get());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Every hop is checked against the scope here, so curl follows nothing by itself.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x.error);
  curl_easy_setopt(e, CURLOPT_SHARE, x.estado->sesiones);
  // The system's CA bundle alone, which curl then loads once and keeps for every new connection;
  // with the hashed folder as well it would read the whole bundle again for each one.
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, al_cabecera);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, al_escribir);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
  if (!x.estado->cas_extra.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, anadir_cas);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &x.estado->cas_extra);
  }

  const std::string& m = x.metodo;
  if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (x.con_cuerpo || m == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.cuerpo.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, x.cuerpo.data());
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (m != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // On a reused connection found dead as the request goes out, curl sends the request again on a
  // new one by itself. One that is not idempotent must never go out twice: it never goes out on
  // a reused connection.
  if (!idempotente(m)) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);

  bool con_tipo = false;
  for (const auto& [nombre, valor] : x.cabeceras) {
    if (minusculas(nombre) == "content-type") con_tipo = true;
    std::string linea = nombre;
    linea += valor.empty() ? ";" : ": ";
    linea += valor;
    x.lista = curl_slist_append(x.lista, linea.c_str());
  }
  // curl would add a form content type and a 100-continue wait of its own.
  if (!con_tipo) x.lista = curl_slist_append(x.lista, "Content-Type:");
  x.lista = curl_slist_append(x.lista, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, x.lista);

  if (curl_multi_add_handle(x.multi, e) != CURLM_OK) return false;
  x.anadida = true;
  return true;
}

using Transferencias = std::map<CURL*, std::unique_ptr<Transferencia>>;

// Hands the end of a transfer to whoever waits for it. Its handle is gone by now: the connection
// went back to the loop's cache, or was closed.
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

void terminar(Transferencias& vivas, Transferencia& x, std::optional<std::string> fallo_texto) {
  const auto estado = x.estado;
  const auto p = x.p;
  vivas.erase(x.easy);  // removes the handle and frees the transfer
  contar_fin(estado, p, std::move(fallo_texto));
}

void empezar_transferencia(Transferencias& vivas, const std::shared_ptr<Estado>& estado,
                           const std::shared_ptr<Peticion>& p) {
  auto x = std::make_unique<Transferencia>();
  x->estado = estado;
  x->p = p;
  x->multi = estado->multi;
  x->metodo = p->metodo;
  x->url = p->url;
  x->cabeceras = p->cabeceras;
  x->cuerpo = p->cuerpo;
  x->con_cuerpo = p->con_cuerpo;
  x->easy = curl_easy_init();
  {
    std::lock_guard<std::mutex> l(p->m);
    if (p->cancelada) return;
    p->multi = estado->multi;
  }
  if (!x->easy || !preparar_salto(*x)) {
    contar_fin(estado, p, "could not start the request");
    return;
  }
  CURL* easy = x->easy;
  vivas.emplace(easy, std::move(x));
}

// A hop has ended with `rc`: the transfer ends, or follows the redirect on a new hop.
void fin_de_salto(Transferencias& vivas, Transferencia& x, CURLcode rc) {
  const auto& p = x.p;
  if (p->cancelada) {
    vivas.erase(x.easy);
    return;
  }
  if (x.excedido) return terminar(vivas, x, texto_exceso(x.estado->limite_cuerpo));
  if (rc != CURLE_OK) {
    std::string detalle = x.error[0] ? x.error : curl_easy_strerror(rc);
    return terminar(vivas, x, "error sending request for url (" + x.url + "): " + detalle);
  }
  if (!x.redireccion) return terminar(vivas, x, std::nullopt);
  if (++x.saltos > MAX_REDIRECCIONES) return terminar(vivas, x, "too many redirects");
  UrlCurl siguiente(curl_url_dup(x.curlu.get()));
  std::optional<std::string> nueva;
  if (siguiente && curl_url_set(siguiente.get(), CURLUPART_URL, codificar_url(x.ubicacion).c_str(), 0) == CURLUE_OK)
    nueva = parte_url(siguiente.get(), CURLUPART_URL);
  if (!nueva) return terminar(vivas, x, "invalid redirect location: " + de_latin1(x.ubicacion));
  if (!url_admitida(p->ambito, *nueva)) return terminar(vivas, x, TEXTO_AMBITO + de_latin1(*nueva));
  // What fetch does on a redirect: 303 (and 301/302 after a POST) turn into a GET without a body.
  if (((x.codigo == 301 || x.codigo == 302) && x.metodo == "POST") ||
      (x.codigo == 303 && x.metodo != "GET" && x.metodo != "HEAD")) {
    x.metodo = "GET";
    x.cuerpo.clear();
    x.con_cuerpo = false;
    std::erase_if(x.cabeceras, [](const auto& c) {
      auto n = minusculas(c.first);
      return n == "content-type" || n == "content-encoding" || n == "content-language" || n == "content-location";
    });
  }
  // Credentials never follow a redirect to another origin.
  if (origen_de(x.curlu.get()) != origen_de(siguiente.get())) {
    std::erase_if(x.cabeceras, [](const auto& c) { return minusculas(c.first) == "authorization"; });
  }
  x.url = *nueva;
  x.redirigida = true;
  if (!preparar_salto(x)) terminar(vivas, x, "could not start the request");
}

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

// Requests that nobody waits on and that the page has left alone for the facility's time are
// cancelled and forgotten, with whatever of their answer they hold: their page is gone or has
// stopped reading. Gives how long the loop may sleep until the next one is due, in ms.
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

std::optional<uint64_t> leer_id(const json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("id");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

}  // namespace

// ---- the facility ---------------------------------------------------------------------------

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

size_t ServicioHttp::retenidas() const {
  std::lock_guard<std::mutex> l(estado_->m);
  return estado_->peticiones.size();
}

void ServicioHttp::soltar(const std::string& propietario) {
  std::vector<std::shared_ptr<Peticion>> suyas;
  {
    std::lock_guard<std::mutex> l(estado_->m);
    for (auto it = estado_->peticiones.begin(); it != estado_->peticiones.end();) {
      if (it->second->propietario == propietario) {
        suyas.push_back(std::move(it->second));
        it = estado_->peticiones.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& p : suyas) cancelar_peticion(p);
}

void ServicioHttp::atender(std::string_view operacion, const json& args, const AmbitoUrl& ambito,
                           std::function<void(Resultado<json>)> responder, const std::string& propietario) {
  auto& e = *estado_;

  if (operacion == "iniciar") {
    if (!args.is_object()) return responder(Fallo{"invalid request"});
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) return responder(Fallo{"invalid request: no url"});
    const std::string original = url->get<std::string>();
    const std::string codificada = codificar_url(original);
    if (!url_admitida(ambito, codificada)) return responder(Fallo{TEXTO_AMBITO + original});

    auto p = std::make_shared<Peticion>();
    p->ambito = ambito;
    p->propietario = propietario;
    UrlCurl u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, codificada.c_str(), 0) != CURLUE_OK)
      return responder(Fallo{TEXTO_AMBITO + original});
    p->url = parte_url(u.get(), CURLUPART_URL).value_or(codificada);

    std::string metodo = "GET";
    if (auto m = args.find("metodo"); m != args.end() && !m->is_null()) {
      if (!m->is_string() || !es_token(m->get<std::string>())) return responder(Fallo{"invalid method"});
      metodo = m->get<std::string>();
    }
    const std::string mayus = [&] {
      std::string r = metodo;
      for (auto& c : r) c = char(std::toupper(static_cast<unsigned char>(c)));
      return r;
    }();
    if (mayus == "CONNECT" || mayus == "TRACE" || mayus == "TRACK")
      return responder(Fallo{"method not allowed: " + metodo});
    for (const char* normal : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
      if (mayus == normal) metodo = mayus;
    }
    p->metodo = metodo;

    if (auto c = args.find("cabeceras"); c != args.end() && !c->is_null()) {
      if (!c->is_array()) return responder(Fallo{"invalid headers"});
      for (const auto& par : *c) {
        if (!par.is_array() || par.size() != 2 || !par[0].is_string() || !par[1].is_string())
          return responder(Fallo{"invalid headers"});
        std::string nombre = par[0].get<std::string>();
        std::string valor(recortar(par[1].get<std::string>()));
        if (!es_token(nombre) || !valor_valido(valor)) return responder(Fallo{"invalid header: " + nombre});
        if (cabecera_prohibida(minusculas(nombre))) continue;
        p->cabeceras.emplace_back(std::move(nombre), std::move(valor));
      }
    }

    if (auto c = args.find("cuerpo_b64"); c != args.end() && !c->is_null()) {
      if (!c->is_string()) return responder(Fallo{"invalid body"});
      auto bytes = de_base64(c->get<std::string>());
      if (!bytes) return responder(Fallo{"invalid body"});
      if (metodo == "GET" || metodo == "HEAD") return responder(Fallo{"a GET or HEAD request cannot have a body"});
      p->cuerpo = std::move(*bytes);
      p->con_cuerpo = true;
    }

    uint64_t id;
    {
      std::lock_guard<std::mutex> l(e.m);
      if (e.cerrando) return responder(Fallo{"the program is ending"});
      id = e.siguiente++;
      p->id = id;
      p->ultimo_uso = Reloj::now();
      e.peticiones.emplace(id, p);
    }
    // The loop keeps the time of every request, this one too, even if it is never sent.
    if (e.multi) curl_multi_wakeup(e.multi);
    return responder(json{{"id", id}});
  }

  auto id = leer_id(args);
  if (!id) return responder(Fallo{"invalid request id"});

  if (operacion == "enviar") {
    auto p = e.buscar(*id);
    if (!p) return responder(Fallo{"unknown request: " + std::to_string(*id)});
    if (!e.hilo.joinable()) return responder(Fallo{"could not start the request"});
    {
      std::lock_guard<std::mutex> l(p->m);
      // Forgotten a moment ago, left alone too long: nobody would answer this one.
      if (p->cancelada) return responder(Fallo{"request cancelled"});
      if (p->lanzada) return responder(Fallo{"request already sent"});
      p->lanzada = true;
      p->ultimo_uso = Reloj::now();
      p->al_enviar = std::move(responder);
    }
    e.encargar(p);
    return;
  }

  if (operacion == "leer") {
    auto p = e.buscar(*id);
    if (!p) return responder(Fallo{"unknown body: " + std::to_string(*id)});
    std::optional<Resultado<json>> r;
    bool ultima = false;
    {
      std::lock_guard<std::mutex> l(p->m);
      if (p->cancelada) return responder(Fallo{"body cancelled"});
      if (!p->cabeceras_listas) return responder(Fallo{"the answer has not arrived"});
      if (p->al_leer) return responder(Fallo{"a read is already pending"});
      p->ultimo_uso = Reloj::now();
      r = respuesta_lectura(*p, ultima);
      if (!r) {
        p->al_leer = std::move(responder);
        responder = nullptr;
      }
      // A transfer held back by a full buffer may go on now.
      if (p->pausada && p->datos.size() < LIMITE_BUFFER && p->multi) curl_multi_wakeup(p->multi);
    }
    if (ultima) e.quitar(*id);
    if (responder) responder(std::move(*r));
    return;
  }

  if (operacion == "cancelar" || operacion == "cancelar_cuerpo") {
    // Cancelling what has already ended is no failure, as with fetch.
    if (auto p = e.quitar(*id)) cancelar_peticion(p);
    return responder(json(nullptr));
  }

  responder(Fallo{"unknown HTTP operation: " + std::string(operacion)});
}

}  // namespace marco
