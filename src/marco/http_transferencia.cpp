// One transfer of the HTTP facility, hop by hop: each hop set up on the loop's multi handle, the
// answer's status, headers and body taken as they come, redirects followed as fetch does.
#include <openssl/ssl.h>

#include <cctype>
#include <charconv>

#include "marco/http_interno.h"

namespace marco::http {

namespace {

constexpr int MAX_REDIRECCIONES = 20;

CURLcode anadir_cas(CURL*, void* ctx, void* datos) {
  auto* cas = static_cast<const std::vector<X509*>*>(datos);
  X509_STORE* almacen = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx));
  for (X509* c : *cas) X509_STORE_add_cert(almacen, c);  // added beside the system store
  return CURLE_OK;
}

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
      tocar(*x.estado, *x.p);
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
        tocar(*x.estado, *x.p);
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

void terminar(Transferencias& vivas, Transferencia& x, std::optional<std::string> fallo_texto) {
  const auto estado = x.estado;
  const auto p = x.p;
  vivas.erase(x.easy);  // removes the handle and frees the transfer
  contar_fin(estado, p, std::move(fallo_texto));
}

}  // namespace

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

}  // namespace marco::http
