// The HTTP facility against a local TLS server with its own CA, made at test time.
#ifndef _WIN32

#include "marco/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "servidor_http_prueba.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto ESPERA_MAXIMA = 15s;
// The bound on answer bodies given to the facility under test.
constexpr uint64_t LIMITE = 256 * 1024;

// ---- certificates ---------------------------------------------------------------------------

// Made once per test process in a temporary folder, removed at exit.
struct Certificados {
  fs::path dir;
  std::string ca_pem;       // the CA the facility is told to trust
  std::string otra_ca_pem;  // a CA that signed nothing of the server's

  static const Certificados& uno() {
    static const Certificados c;
    return c;
  }

  Certificados() {
    char plantilla[] = "/tmp/http_test_XXXXXX";
    dir = mkdtemp(plantilla);
    const std::string clave = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string orden = "(cd '" + dir.string() +
                              "' && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf"
                              " && openssl req -x509" +
                              clave +
                              " -keyout ca.key -out ca.pem -days 2 -subj '/CN=CA de prueba'"
                              " && openssl req -x509" +
                              clave +
                              " -keyout otra.key -out otra.pem -days 2 -subj '/CN=Otra CA'"
                              " && openssl req" +
                              clave +
                              " -keyout servidor.key -out servidor.csr -subj '/CN=localhost'"
                              " && openssl x509 -req -in servidor.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                              " -extfile ext.cnf -out servidor.pem) >/dev/null 2>&1";
    if (std::system(orden.c_str()) != 0) ADD_FAILURE() << "openssl failed";
    ca_pem = leer(dir / "ca.pem");
    otra_ca_pem = leer(dir / "otra.pem");
  }
  ~Certificados() {
    std::error_code e;
    fs::remove_all(dir, e);
  }

 private:
  static std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// ---- the server -----------------------------------------------------------------------------

struct Vista {
  std::string metodo, ruta;
  std::map<std::string, std::string> cabeceras;  // names in lower case
  std::string cuerpo;
};

class ServidorTls {
 public:
  ServidorTls() {
    std::signal(SIGPIPE, SIG_IGN);
    const auto& c = Certificados::uno();
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, (c.dir / "servidor.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, (c.dir / "servidor.key").c_str(), SSL_FILETYPE_PEM);
    escucha_ = prueba_http::escuchar_en_loopback(puerto_);
    if (escucha_ < 0) ADD_FAILURE() << "the test server could not listen";
    aceptador_ = std::thread([this] { aceptar(); });
  }

  ~ServidorTls() {
    parar_ = true;
    aceptador_.join();
    for (auto& h : hilos_) h.join();
    if (escucha_ >= 0) close(escucha_);
    SSL_CTX_free(ctx_);
  }

  std::string origen() const { return "https://localhost:" + std::to_string(puerto_); }
  int puerto() const { return puerto_; }
  int conexiones() const { return conexiones_; }
  void soltar() { soltar_ = true; }
  bool sin_fin_cortado() const { return sin_fin_cortado_; }
  bool atascado_cortado() const { return atascado_cortado_; }
  // Bytes of a /largo body written before the client went away; -1 while none went away.
  long long largo_cortado_tras() const { return largo_cortado_tras_; }
  bool espera_cortada() const { return espera_cortada_; }
  std::vector<Vista> vistas() {
    std::lock_guard<std::mutex> l(m_);
    return vistas_;
  }

 private:
  void aceptar() {
    while (!parar_) {
      pollfd p{escucha_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int s = accept(escucha_, nullptr, nullptr);
      if (s < 0) continue;
      ++conexiones_;
      hilos_.emplace_back([this, s] { atender(s); });
    }
  }

  // Waits for bytes or the peer's close; false when the server stops first.
  bool esperar_legible(SSL* ssl, int s) {
    while (!parar_) {
      if (SSL_pending(ssl) > 0) return true;
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  static bool escribir(SSL* ssl, const std::string& texto) {
    return texto.empty() || SSL_write(ssl, texto.data(), static_cast<int>(texto.size())) > 0;
  }

  static std::string trozo(const std::string& datos) {
    std::ostringstream s;
    s << std::hex << datos.size() << "\r\n" << datos << "\r\n";
    return s.str();
  }

  void atender(int s) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, s);
    if (SSL_accept(ssl) == 1) {
      std::string entrada;
      char buf[4096];
      size_t fin = std::string::npos;
      while ((fin = entrada.find("\r\n\r\n")) == std::string::npos && esperar_legible(ssl, s)) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        entrada.append(buf, n);
      }
      // A connection the answer keeps open serves the next request too.
      while (fin != std::string::npos && responder(ssl, s, entrada, fin)) {
        entrada.clear();
        while ((fin = entrada.find("\r\n\r\n")) == std::string::npos && esperar_legible(ssl, s)) {
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          entrada.append(buf, n);
        }
      }
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(s);
  }

  // Answers one request; true when the connection stays open for another.
  bool responder(SSL* ssl, int s, const std::string& entrada, size_t fin) {
    Vista v;
    std::istringstream cabeza(entrada.substr(0, fin));
    std::string linea;
    std::getline(cabeza, linea);
    std::istringstream primera(linea);
    primera >> v.metodo >> v.ruta;
    while (std::getline(cabeza, linea)) {
      if (!linea.empty() && linea.back() == '\r') linea.pop_back();
      auto dos = linea.find(':');
      if (dos == std::string::npos) continue;
      std::string nombre = linea.substr(0, dos);
      for (auto& ch : nombre) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      v.cabeceras[nombre] = linea.substr(linea.find_first_not_of(' ', dos + 1));
    }
    v.cuerpo = entrada.substr(fin + 4);
    if (auto it = v.cabeceras.find("content-length"); it != v.cabeceras.end()) {
      const size_t largo = std::stoul(it->second);
      char buf[4096];
      while (v.cuerpo.size() < largo && esperar_legible(ssl, s)) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        v.cuerpo.append(buf, n);
      }
    }
    {
      std::lock_guard<std::mutex> l(m_);
      vistas_.push_back(v);
    }
    const std::string ruta = v.ruta.substr(0, v.ruta.find('?'));
    const std::string trozado = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
    auto simple = [&](const std::string& cabeza_extra, const std::string& cuerpo,
                      const std::string& estado = "200 OK") {
      escribir(ssl, "HTTP/1.1 " + estado + "\r\nContent-Length: " + std::to_string(cuerpo.size()) +
                        "\r\nConnection: close\r\n" + cabeza_extra + "\r\n" + cuerpo);
    };

    if (ruta == "/hola") {
      escribir(ssl, trozado + "Content-Type: text/plain\r\nX-Prueba: caf\xe9\r\n\r\n");
      for (const char* parte : {"Hola, ", "mundo", "!"}) {
        escribir(ssl, trozo(parte));
        std::this_thread::sleep_for(100ms);
      }
      escribir(ssl, "0\r\n\r\n");
    } else if (ruta == "/eco") {
      simple("Content-Type: text/plain\r\n", v.metodo + " " + v.cuerpo);
    } else if (ruta == "/sin-fin") {
      escribir(ssl, trozado + "\r\n");
      const std::string bloque(size_t{16} * 1024, 'x');
      while (!parar_) {
        if (!escribir(ssl, trozo(bloque))) {
          sin_fin_cortado_ = true;
          break;
        }
        std::this_thread::sleep_for(5ms);
      }
    } else if (ruta == "/largo") {
      // ?n=<bytes>: announced with Content-Length, then written until done or cut.
      const long long n = std::stoll(v.ruta.substr(v.ruta.find('=') + 1));
      escribir(ssl, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\nConnection: close\r\n\r\n");
      const std::string bloque(size_t{16} * 1024, 'a');
      for (long long hecho = 0; hecho < n && !parar_;) {
        const std::string parte = bloque.substr(0, size_t(std::min<long long>(n - hecho, bloque.size())));
        if (!escribir(ssl, parte)) {
          largo_cortado_tras_ = hecho;
          break;
        }
        hecho += parte.size();
      }
    } else if (ruta == "/atascado") {
      // A first piece of the body, then nothing until the client goes away.
      escribir(ssl, trozado + "\r\n" + trozo("{\"solicitudes\":["));
      while (!parar_) {
        char c;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && SSL_read(ssl, &c, 1) <= 0) {
          atascado_cortado_ = true;
          return false;
        }
      }
    } else if (ruta == "/espera") {
      while (!parar_ && !soltar_) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {  // the client went away
          espera_cortada_ = true;
          return false;
        }
      }
      simple("", "esperado");
    } else if (ruta == "/rapido") {
      simple("", "rapido");
    } else if (ruta == "/abierta") {
      return escribir(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nabierta");
    } else if (ruta == "/cortar") {
      // Taken in whole, then the connection is dropped without a word, as a service that fails
      // halfway does: nobody can tell whether the request did its work.
      return false;
    } else if (ruta == "/dentro") {
      simple("Location: /hola\r\n", "", "302 Found");
    } else if (ruta == "/fuera") {
      simple("Location: https://localhost.evil:" + std::to_string(puerto_) + "/hola\r\n", "", "302 Found");
    } else if (ruta == "/a-http") {
      simple("Location: http://localhost:" + std::to_string(puerto_) + "/hola\r\n", "", "301 Moved Permanently");
    } else if (ruta == "/ver-otro") {
      simple("Location: /eco\r\n", "", "303 See Other");
    } else {
      simple("", "", "404 Not Found");
    }
    return false;
  }

  SSL_CTX* ctx_ = nullptr;
  int escucha_ = -1;
  int puerto_ = 0;
  std::atomic<bool> parar_{false}, soltar_{false}, sin_fin_cortado_{false}, espera_cortada_{false},
      atascado_cortado_{false};
  std::atomic<long long> largo_cortado_tras_{-1};
  std::atomic<int> conexiones_{0};
  std::thread aceptador_;
  std::vector<std::thread> hilos_;
  std::mutex m_;
  std::vector<Vista> vistas_;
};

// ---- calling the facility -------------------------------------------------------------------

// One pending answer of the facility.
struct Espera {
  std::shared_ptr<std::promise<marco::Resultado<json>>> promesa =
      std::make_shared<std::promise<marco::Resultado<json>>>();
  std::future<marco::Resultado<json>> futuro = promesa->get_future();

  std::function<void(marco::Resultado<json>)> responder() {
    return [p = promesa](marco::Resultado<json> r) { p->set_value(std::move(r)); };
  }
  bool llego(std::chrono::milliseconds t = std::chrono::duration_cast<std::chrono::milliseconds>(ESPERA_MAXIMA)) {
    return futuro.wait_for(t) == std::future_status::ready;
  }
  marco::Resultado<json> tomar() {
    if (!llego()) return marco::Fallo{"no answer in time"};
    return futuro.get();
  }
};

class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NO_PROXY", "*", 1);
    servicio_ = std::make_unique<marco::ServicioHttp>(Certificados::uno().ca_pem, LIMITE);
    ambito_ = marco::AmbitoUrl{{servidor_.origen() + "/*"}, {}};
  }

  marco::Resultado<json> llamar(marco::ServicioHttp& s, std::string_view op, const json& args,
                                const std::string& propietario = {}) {
    Espera e;
    s.atender(op, args, ambito_, e.responder(), propietario);
    return e.tomar();
  }
  marco::Resultado<json> llamar(std::string_view op, const json& args) { return llamar(*servicio_, op, args); }

  uint64_t iniciar(const std::string& ruta, const std::string& metodo = "GET", const json& extra = json::object(),
                   marco::ServicioHttp* s = nullptr, const std::string& propietario = {}) {
    json args = {{"metodo", metodo}, {"url", servidor_.origen() + ruta}, {"cabeceras", json::array()}};
    args.update(extra);
    auto r = llamar(s ? *s : *servicio_, "iniciar", args, propietario);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r->at("id").get<uint64_t>() : 0;
  }

  // Reads the body to its end; the failure text when it fails. `leido` keeps what came before.
  marco::Resultado<std::string> leer_todo(uint64_t cuerpo, int* piezas = nullptr, std::string* leido = nullptr,
                                          marco::ServicioHttp* s = nullptr) {
    std::string otro;
    std::string& todo = leido ? *leido : otro;
    for (int i = 0; i < 10000; ++i) {
      auto r = llamar(s ? *s : *servicio_, "leer", {{"id", cuerpo}});
      if (!r.ok()) return marco::Fallo{r.error()};
      std::string b64 = r->at("datos");
      todo += decodificar(b64);
      if (piezas && !b64.empty()) ++*piezas;
      if (r->at("fin").get<bool>()) return todo;
    }
    return marco::Fallo{"no end"};
  }

  static std::string decodificar(const std::string& b64) {
    static const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string r;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : b64) {
      if (c == '=') break;
      acc = (acc << 6) | uint32_t(alfabeto.find(c));
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        r += char((acc >> bits) & 0xff);
      }
    }
    return r;
  }

  ServidorTls servidor_;
  std::unique_ptr<marco::ServicioHttp> servicio_;
  marco::AmbitoUrl ambito_;
};

// Headers as the bridge sends them: an array of [name, value] arrays.
json pares(std::initializer_list<std::pair<const char*, const char*>> lista) {
  json r = json::array();
  for (const auto& [n, v] : lista) r.push_back(json::array({n, v}));
  return r;
}

std::string cabecera(const json& respuesta, const std::string& nombre) {
  for (const auto& par : respuesta.at("cabeceras")) {
    std::string n = par[0];
    for (auto& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (n == nombre) return par[1];
  }
  return "<none>";
}

TEST_F(Http, StatusHeadersAndChunkedBodyArrive) {
  auto id = iniciar("/hola?tengo=a%2Cb", "GET",
                    {{"cabeceras", pares({{"X-Orvane-Didurodo", "0.1.0"}, {"Authorization", "Bearer secreto"}})}});
  auto r = llamar("enviar", {{"id", id}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("estado"), 200);
  EXPECT_EQ(r->at("texto_estado"), "OK");
  EXPECT_EQ(r->at("url"), servidor_.origen() + "/hola?tengo=a%2Cb");
  EXPECT_EQ(r->at("redirigida"), false);
  EXPECT_EQ(cabecera(*r, "content-type"), "text/plain");
  EXPECT_EQ(cabecera(*r, "x-prueba"), "caf\xc3\xa9");  // header bytes read one character each
  int piezas = 0;
  auto cuerpo = leer_todo(r->at("cuerpo"), &piezas);
  ASSERT_TRUE(cuerpo.ok()) << cuerpo.error();
  EXPECT_EQ(*cuerpo, "Hola, mundo!");
  EXPECT_GE(piezas, 2);  // handed over as it came, not at the end

  auto vistas = servidor_.vistas();
  ASSERT_EQ(vistas.size(), 1u);
  EXPECT_EQ(vistas[0].metodo, "GET");
  EXPECT_EQ(vistas[0].ruta, "/hola?tengo=a%2Cb");
  EXPECT_EQ(vistas[0].cabeceras["x-orvane-didurodo"], "0.1.0");
  EXPECT_EQ(vistas[0].cabeceras["authorization"], "Bearer secreto");
  EXPECT_EQ(vistas[0].cabeceras.count("content-type"), 0u);
  EXPECT_EQ(vistas[0].cabeceras.count("cookie"), 0u);

  // The body is gone once read to its end.
  EXPECT_FALSE(llamar("leer", {{"id", r->at("cuerpo")}}).ok());
}

TEST_F(Http, PostSendsItsBodyAndContentType) {
  // "{}" in base64
  auto id =
      iniciar("/eco", "post", {{"cabeceras", pares({{"Content-Type", "application/json"}})}, {"cuerpo_b64", "e30="}});
  auto r = llamar("enviar", {{"id", id}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto cuerpo = leer_todo(r->at("cuerpo"));
  ASSERT_TRUE(cuerpo.ok());
  EXPECT_EQ(*cuerpo, "POST {}");
  auto vistas = servidor_.vistas();
  ASSERT_EQ(vistas.size(), 1u);
  EXPECT_EQ(vistas[0].cabeceras["content-type"], "application/json");
  EXPECT_EQ(vistas[0].cabeceras["content-length"], "2");
  EXPECT_EQ(vistas[0].cabeceras.count("expect"), 0u);
}

TEST_F(Http, AbortStopsTheTransfer) {
  // During the body: the connection is dropped and the body is gone.
  auto id = iniciar("/sin-fin");
  auto r = llamar("enviar", {{"id", id}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto cuerpo = r->at("cuerpo").get<uint64_t>();
  auto trozo = llamar("leer", {{"id", cuerpo}});
  ASSERT_TRUE(trozo.ok()) << trozo.error();
  EXPECT_EQ(trozo->at("fin"), false);
  auto c = llamar("cancelar_cuerpo", {{"id", cuerpo}});
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->is_null());
  for (int i = 0; i < 500 && !servidor_.sin_fin_cortado(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(servidor_.sin_fin_cortado());
  EXPECT_FALSE(llamar("leer", {{"id", cuerpo}}).ok());

  // While being sent: the pending send fails at once and the server sees the close.
  auto id2 = iniciar("/espera");
  Espera envio;
  servicio_->atender("enviar", {{"id", id2}}, ambito_, envio.responder());
  for (int i = 0; i < 500 && servidor_.vistas().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(servidor_.vistas().size(), 2u);
  EXPECT_TRUE(llamar("cancelar", {{"id", id2}}).ok());
  ASSERT_TRUE(envio.llego(2000ms));
  auto fallido = envio.tomar();
  ASSERT_FALSE(fallido.ok());
  EXPECT_EQ(fallido.error(), "request cancelled");
  for (int i = 0; i < 200 && !servidor_.espera_cortada(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(servidor_.espera_cortada());

  // Cancelling again, or something unknown, is no failure.
  EXPECT_TRUE(llamar("cancelar", {{"id", id2}}).ok());

  // A body that stalls, with a read waiting on it: the read fails and the connection is dropped.
  auto atascado = llamar("enviar", {{"id", iniciar("/atascado")}});
  ASSERT_TRUE(atascado.ok()) << atascado.error();
  const auto cuerpo_atascado = atascado->at("cuerpo").get<uint64_t>();
  ASSERT_TRUE(llamar("leer", {{"id", cuerpo_atascado}}).ok());
  Espera lectura;
  servicio_->atender("leer", {{"id", cuerpo_atascado}}, ambito_, lectura.responder());
  EXPECT_FALSE(lectura.llego(100ms));
  EXPECT_TRUE(llamar("cancelar_cuerpo", {{"id", cuerpo_atascado}}).ok());
  ASSERT_TRUE(lectura.llego());
  EXPECT_EQ(lectura.tomar().error(), "body cancelled");
  for (int i = 0; i < 500 && !servidor_.atascado_cortado(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(servidor_.atascado_cortado());
}

TEST_F(Http, RefusedUrlNeverReachesTheServer) {
  const std::string p = std::to_string(servidor_.puerto());
  const std::string urls[] = {
      "http://localhost:" + p + "/hola",
      "https://127.0.0.1:" + p + "/hola",
      "https://localhost:" + p + "@127.0.0.1:" + p + "/hola",
      "https://127.0.0.1@localhost:" + p + "/hola",
      "https://localhost.evil:" + p + "/hola",
      "not a url",
  };
  for (const auto& url : urls) {
    auto r = llamar("iniciar", {{"metodo", "GET"}, {"url", url}, {"cabeceras", json::array()}});
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), "url not allowed on the configured scope: " + url);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(servidor_.conexiones(), 0);
}

TEST_F(Http, BadRequestsAreRefusedClearly) {
  const std::string url = servidor_.origen() + "/eco";
  const json casos[] = {
      {{"metodo", "GET"}, {"url", url}, {"cuerpo_b64", "e30="}},
      {{"metodo", "GE T"}, {"url", url}},
      {{"metodo", "CONNECT"}, {"url", url}},
      {{"metodo", "GET"}, {"url", url}, {"cabeceras", pares({{"X-Mala", "a\r\nHost: otro"}})}},
      {{"metodo", "GET"}, {"url", url}, {"cabeceras", pares({{"Mal nombre", "x"}})}},
      {{"metodo", "POST"}, {"url", url}, {"cuerpo_b64", "no es base64!"}},
      {{"metodo", "GET"}},
      json::array(),
  };
  for (const auto& args : casos) EXPECT_FALSE(llamar("iniciar", args).ok()) << args.dump();
  EXPECT_FALSE(llamar("enviar", {{"id", 999}}).ok());
  EXPECT_FALSE(llamar("enviar", {{"id", "1"}}).ok());
  EXPECT_FALSE(llamar("otra_cosa", {{"id", 1}}).ok());
  EXPECT_EQ(servidor_.conexiones(), 0);
}

TEST_F(Http, UntrustedCertificateFails) {
  for (const std::string& ca : {std::string(), Certificados::uno().otra_ca_pem}) {
    marco::ServicioHttp sin_nuestra_ca(ca, LIMITE);
    auto r = llamar(sin_nuestra_ca, "iniciar",
                    {{"metodo", "GET"}, {"url", servidor_.origen() + "/hola"}, {"cabeceras", json::array()}});
    ASSERT_TRUE(r.ok());
    auto e = llamar(sin_nuestra_ca, "enviar", {{"id", r->at("id")}});
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().rfind("error sending request for url (" + servidor_.origen() + "/hola): ", 0), 0u) << e.error();
  }
  for (const auto& v : servidor_.vistas()) EXPECT_NE(v.ruta, "/hola");  // no request went over it
}

TEST_F(Http, RedirectsFollowedInsideTheScopeOnly) {
  // Inside: followed, and a 303 turns the POST into a GET without a body.
  auto r = llamar("enviar", {{"id", iniciar("/dentro")}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at("estado"), 200);
  EXPECT_EQ(r->at("url"), servidor_.origen() + "/hola");
  EXPECT_EQ(r->at("redirigida"), true);
  EXPECT_EQ(*leer_todo(r->at("cuerpo")), "Hola, mundo!");

  auto r303 = llamar("enviar", {{"id", iniciar("/ver-otro", "POST", {{"cuerpo_b64", "e30="}})}});
  ASSERT_TRUE(r303.ok()) << r303.error();
  EXPECT_EQ(*leer_todo(r303->at("cuerpo")), "GET ");

  // Outside: refused with the scope's text, and nothing is asked of the other place.
  const std::string p = std::to_string(servidor_.puerto());
  const std::pair<std::string, std::string> fuera[] = {
      {"/fuera", "https://localhost.evil:" + p + "/hola"},
      {"/a-http", "http://localhost:" + p + "/hola"},
  };
  for (const auto& [ruta, destino] : fuera) {
    auto f = llamar("enviar", {{"id", iniciar(ruta)}});
    ASSERT_FALSE(f.ok()) << ruta;
    EXPECT_EQ(f.error(), "url not allowed on the configured scope: " + destino);
  }
  auto vistas = servidor_.vistas();
  EXPECT_EQ(vistas.size(), 6u);  // two hops each for the followed ones, one each for the refused
}

TEST_F(Http, RequestsReuseTheOpenConnection) {
  for (int i = 0; i < 3; ++i) {
    auto r = llamar("enviar", {{"id", iniciar("/abierta")}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*leer_todo(r->at("cuerpo")), "abierta");
  }
  EXPECT_EQ(servidor_.conexiones(), 1) << "one TLS connection for the three requests";
}

TEST_F(Http, BodiesLongerThanTheBoundAreRefused) {
  const std::string exceso = "answer body larger than " + std::to_string(LIMITE) + " bytes";
  auto leer = [&](const std::string& ruta, std::string& leido) {
    auto r = llamar("enviar", {{"id", iniciar(ruta)}});
    EXPECT_TRUE(r.ok()) << ruta;
    if (!r.ok()) return marco::Resultado<std::string>(marco::Fallo{r.error()});
    EXPECT_EQ(r->at("estado"), 200) << ruta;  // the status still reaches the page
    return leer_todo(r->at("cuerpo"), nullptr, &leido);
  };

  std::string justo;
  auto r = leer("/largo?n=" + std::to_string(LIMITE), justo);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(justo.size(), LIMITE);

  // Announced longer: refused before any of it is taken; the server is cut off early.
  for (const uint64_t n : {LIMITE + 1, uint64_t{100} * 1024 * 1024}) {
    std::string leido;
    auto f = leer("/largo?n=" + std::to_string(n), leido);
    ASSERT_FALSE(f.ok()) << n;
    EXPECT_EQ(f.error(), exceso);
    EXPECT_EQ(leido, "");
  }
  for (int i = 0; i < 500 && servidor_.largo_cortado_tras() < 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(servidor_.largo_cortado_tras(), 0);
  EXPECT_LT(servidor_.largo_cortado_tras(), 16 * 1024 * 1024);

  // Chunked without end, left unread: counted as it comes and cut at the bound, and none of it is
  // handed over afterwards.
  auto sin_fin = llamar("enviar", {{"id", iniciar("/sin-fin")}});
  ASSERT_TRUE(sin_fin.ok()) << sin_fin.error();
  for (int i = 0; i < 500 && !servidor_.sin_fin_cortado(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(servidor_.sin_fin_cortado());
  auto f = llamar("leer", {{"id", sin_fin->at("cuerpo")}});
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), exceso);
}

TEST_F(Http, LongRequestDoesNotHoldBackAnother) {
  auto largo = iniciar("/espera");
  Espera envio_largo;
  servicio_->atender("enviar", {{"id", largo}}, ambito_, envio_largo.responder());

  auto r = llamar("enviar", {{"id", iniciar("/rapido")}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*leer_todo(r->at("cuerpo")), "rapido");
  EXPECT_FALSE(envio_largo.llego(0ms));  // still held by the server

  servidor_.soltar();
  auto l = envio_largo.tomar();
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(*leer_todo(l->at("cuerpo")), "esperado");
}

// A request that is not idempotent never goes out twice: not even when the connection it would
// reuse turns out to be dead, where curl on its own sends a request again on a new one.
TEST_F(Http, APostNeverGoesOutTwice) {
  // A connection left open by the service, for the next request to reuse.
  auto r = llamar("enviar", {{"id", iniciar("/abierta")}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*leer_todo(r->at("cuerpo")), "abierta");

  auto cortado = llamar("enviar", {{"id", iniciar("/cortar", "POST", {{"cuerpo_b64", "e30="}})}});
  EXPECT_FALSE(cortado.ok()) << "a request cut off before any answer fails";
  int posts = 0;
  for (const auto& v : servidor_.vistas()) posts += v.metodo == "POST" && v.ruta == "/cortar";
  EXPECT_EQ(posts, 1) << "the service saw the POST " << posts << " times";

  // Requests that may go out again still reuse what is open.
  const int antes = servidor_.conexiones();
  for (int i = 0; i < 2; ++i) {
    auto a = llamar("enviar", {{"id", iniciar("/abierta")}});
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(*leer_todo(a->at("cuerpo")), "abierta");
  }
  EXPECT_EQ(servidor_.conexiones(), antes);
}

// What nobody waits on and the page leaves alone is forgotten after the idle time, with all it
// holds: answers whose body is never read (48 of 900 kB kept 44 MB for good) and a request never
// sent. A request still being waited on, or a body read a piece at a time, is not.
TEST_F(Http, UnreadAnswersAreFreedAfterTheIdleTime) {
  marco::ServicioHttp s(Certificados::uno().ca_pem, 0, 2s);
  std::vector<uint64_t> sin_leer;
  for (int i = 0; i < 48; ++i) {
    auto r = llamar(s, "enviar", {{"id", iniciar("/largo?n=900000", "GET", json::object(), &s)}});
    ASSERT_TRUE(r.ok()) << r.error();
    sin_leer.push_back(r->at("cuerpo"));
  }
  const uint64_t sin_enviar = iniciar("/rapido", "GET", json::object(), &s);
  const uint64_t lento = iniciar("/largo?n=600000", "GET", json::object(), &s);
  // Held by the service for longer than the idle time before it answers.
  const uint64_t esperada = iniciar("/espera", "GET", json::object(), &s);
  Espera envio;
  s.atender("enviar", {{"id", esperada}}, ambito_, envio.responder());

  // Read a piece at a time, each within the idle time, for longer than the idle time in all.
  auto r = llamar(s, "enviar", {{"id", lento}});
  ASSERT_TRUE(r.ok()) << r.error();
  size_t leidos = 0;
  for (bool fin = false; !fin;) {
    std::this_thread::sleep_for(300ms);
    auto trozo = llamar(s, "leer", {{"id", lento}});
    ASSERT_TRUE(trozo.ok()) << trozo.error();
    leidos += decodificar(trozo->at("datos")).size();
    fin = trozo->at("fin");
  }
  EXPECT_EQ(leidos, 600000u);

  const auto fin = std::chrono::steady_clock::now() + 20s;
  while (s.retenidas() > 1 && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.retenidas(), 1u) << "only the request still being waited on is left";
  for (uint64_t id : sin_leer) {
    auto f = llamar(s, "leer", {{"id", id}});
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error(), "unknown body: " + std::to_string(id));
  }
  EXPECT_FALSE(llamar(s, "enviar", {{"id", sin_enviar}}).ok());

  servidor_.soltar();
  auto l = envio.tomar();
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(*leer_todo(l->at("cuerpo"), nullptr, nullptr, &s), "esperado");
}

// A request waited on past the idle time, while nothing else was held, still goes once its answer
// comes and is left unread.
TEST_F(Http, AnAnswerLeftUnreadAfterALongWaitIsForgottenToo) {
  marco::ServicioHttp s(Certificados::uno().ca_pem, 0, 1s);
  Espera envio;
  s.atender("enviar", {{"id", iniciar("/espera", "GET", json::object(), &s)}}, ambito_, envio.responder());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(s.retenidas(), 1u) << "a request being waited on is kept";
  servidor_.soltar();
  ASSERT_TRUE(envio.tomar().ok());
  const auto fin = std::chrono::steady_clock::now() + 20s;
  while (s.retenidas() > 0 && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.retenidas(), 0u);
}

// When a page is loaded anew, everything the old load started goes at once: what it waited on is
// cancelled and the connection dropped, and what it held is forgotten. The new load's are kept.
TEST_F(Http, ReleasingAPageLoadCancelsAndForgetsItsRequests) {
  const uint64_t retenida = iniciar("/espera", "GET", json::object(), nullptr, "main\nvieja");
  Espera envio;
  servicio_->atender("enviar", {{"id", retenida}}, ambito_, envio.responder(), "main\nvieja");
  auto r = llamar(*servicio_, "enviar", {{"id", iniciar("/abierta", "GET", json::object(), nullptr, "main\nvieja")}},
                  "main\nvieja");
  ASSERT_TRUE(r.ok()) << r.error();
  const uint64_t sin_leer = r->at("cuerpo");
  auto nueva = llamar(*servicio_, "enviar", {{"id", iniciar("/rapido", "GET", json::object(), nullptr, "main\nnueva")}},
                      "main\nnueva");
  ASSERT_TRUE(nueva.ok()) << nueva.error();
  for (int i = 0; i < 500 && servidor_.vistas().size() < 3; ++i) std::this_thread::sleep_for(10ms);

  servicio_->soltar("main\nvieja");
  ASSERT_TRUE(envio.llego(2000ms));
  EXPECT_EQ(envio.tomar().error(), "request cancelled");
  for (int i = 0; i < 500 && !servidor_.espera_cortada(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(servidor_.espera_cortada());
  EXPECT_EQ(llamar("leer", {{"id", sin_leer}}).error(), "unknown body: " + std::to_string(sin_leer));
  EXPECT_EQ(*leer_todo(nueva->at("cuerpo")), "rapido");
  EXPECT_EQ(servicio_->retenidas(), 0u);
}

}  // namespace

#endif  // _WIN32
