#pragma once
// A small plain-HTTP server on loopback for tests of the whole application: one request per
// connection, answered by path.
//   /espera       held until the client goes away (counted) or the server stops
//   /cuerpo?n=N   N bytes of body, announced with Content-Length
//   anything else 404
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace prueba_http {

// A socket listening on a free loopback port, and that port; -1 when none could be had.
inline int escuchar_en_loopback(int& puerto) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof dir;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&dir), &largo) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  puerto = ntohs(dir.sin_port);
  return s;
}

class ServidorHttp {
 public:
  ServidorHttp() : escucha_(escuchar_en_loopback(puerto_)) {
    aceptador_ = std::thread([this] { aceptar(); });
  }
  ~ServidorHttp() {
    parar_ = true;
    aceptador_.join();
    for (auto& h : hilos_) h.join();
    if (escucha_ >= 0) close(escucha_);
  }

  std::string origen() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
  // Requests seen, as "METHOD /path?query".
  std::vector<std::string> vistas() {
    std::lock_guard<std::mutex> l(m_);
    return vistas_;
  }
  int esperas_en_curso() const { return esperas_ - esperas_cortadas_; }
  int esperas_cortadas() const { return esperas_cortadas_; }

 private:
  void aceptar() {
    while (!parar_) {
      pollfd p{escucha_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int s = accept4(escucha_, nullptr, nullptr, SOCK_CLOEXEC);
      if (s >= 0) hilos_.emplace_back([this, s] { atender(s); });
    }
  }

  static bool escribir(int s, const std::string& datos) {
    for (size_t hecho = 0; hecho < datos.size();) {
      const ssize_t n = send(s, datos.data() + hecho, datos.size() - hecho, MSG_NOSIGNAL);
      if (n <= 0) return false;
      hecho += static_cast<size_t>(n);
    }
    return true;
  }

  void atender(int s) {
    std::string entrada;
    char b[4096];
    while (entrada.find("\r\n\r\n") == std::string::npos && !parar_) {
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = recv(s, b, sizeof b, 0);
      if (n <= 0) break;
      entrada.append(b, static_cast<size_t>(n));
    }
    const auto espacio = entrada.find(' ');
    const auto fin_ruta = entrada.find(' ', espacio + 1);
    if (espacio != std::string::npos && fin_ruta != std::string::npos) {
      const std::string ruta = entrada.substr(espacio + 1, fin_ruta - espacio - 1);
      {
        std::lock_guard<std::mutex> l(m_);
        vistas_.push_back(entrada.substr(0, fin_ruta));
      }
      responder(s, ruta);
    }
    close(s);
  }

  void responder(int s, const std::string& ruta) {
    if (ruta == "/espera") {
      ++esperas_;
      char c[16];
      while (!parar_) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && recv(s, c, sizeof c, MSG_DONTWAIT) <= 0) {
          ++esperas_cortadas_;
          return;
        }
      }
      return;
    }
    if (ruta.rfind("/cuerpo?n=", 0) == 0) {
      const size_t n = std::stoul(ruta.substr(10));
      escribir(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\nConnection: close\r\n\r\n" +
                      std::string(n, 'c'));
      return;
    }
    escribir(s, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }

  int puerto_ = 0;
  int escucha_ = -1;
  std::atomic<bool> parar_{false};
  std::atomic<int> esperas_{0}, esperas_cortadas_{0};
  std::thread aceptador_;
  std::vector<std::thread> hilos_;
  std::mutex m_;
  std::vector<std::string> vistas_;
};

}  // namespace prueba_http
