// The page in a window cannot be taken away: a script, a link, a new window or a dropped file
// (which WebKit turns into a navigation to the file's address) leaves the program's own page in
// place and running, while a navigation inside the program's own origin still goes through.
// Needs a display (ctest runs under Xvfb); skipped without one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "marco/plataforma.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Each load of the page reports itself with a mark of its own; a ping answers with that mark, so
// an answer from any other document (an error page, say) does not count as the page.
const char* const pagina_html =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
    "<script src=\"app.js\"></script></body></html>";
const char* const pagina_js = R"JS(
window.__marca = String(Math.random());
window.informar = (o) => window.webkit.messageHandlers.puente.postMessage(JSON.stringify(o));
informar({ cargada: location.href, marca: window.__marca });
)JS";

// What the page reported, read by the test's driver thread.
class Buzon {
 public:
  void poner(json j) {
    std::lock_guard<std::mutex> l(m_);
    mensajes_.push_back(std::move(j));
    cv_.notify_all();
  }
  // The first message from position `desde` on that has `clave`, waiting for it at most `limite`.
  std::optional<json> esperar(const std::string& clave, size_t desde, std::chrono::milliseconds limite = 10s) {
    std::unique_lock<std::mutex> l(m_);
    std::optional<json> hallado;
    cv_.wait_for(l, limite, [&] {
      for (size_t i = desde; i < mensajes_.size(); ++i) {
        if (mensajes_[i].contains(clave)) {
          hallado = mensajes_[i];
          return true;
        }
      }
      return false;
    });
    return hallado;
  }
  size_t cuantos() {
    std::lock_guard<std::mutex> l(m_);
    return mensajes_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<json> mensajes_;
};

class NavegacionLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    char plantilla[] = "/tmp/orvane-navegacion-XXXXXX";
    ASSERT_NE(mkdtemp(plantilla), nullptr);
    carpeta_ = plantilla;
    setenv("XDG_DATA_HOME", (carpeta_ + "/datos").c_str(), 1);
    setenv("XDG_CACHE_HOME", (carpeta_ + "/cache").c_str(), 1);
    marco::Configuracion config;
    config.identificador = "es.prueba.navegacion";
    motor_ = plataforma::crear_motor(config);
    if (auto r = motor_->iniciar(); !r) GTEST_SKIP() << "no display: " << r.error();
  }
  void TearDown() override {
    motor_.reset();
    std::filesystem::remove_all(carpeta_);
  }

  std::string carpeta_;
  std::unique_ptr<plataforma::Motor> motor_;
};

TEST_F(NavegacionLinux, LaPaginaNoSeVaDeSuOrigen) {
  Buzon buzon;
  std::unique_ptr<plataforma::Ventana> ventana;
  std::vector<std::string> servidas;  // UI thread only

  plataforma::ManejadoresVentana m;
  m.servir = [&](const plataforma::PeticionLocal& p) {
    servidas.push_back(p.url);
    marco::RespuestaPagina r;
    const bool script = p.url.find("/app.js") != std::string::npos;
    const std::string cuerpo = script ? pagina_js : pagina_html;
    r.tipo = script ? "text/javascript" : "text/html";
    r.cuerpo.assign(cuerpo.begin(), cuerpo.end());
    return r;
  };
  m.mensaje = [&](plataforma::Ventana&, std::string_view texto) { buzon.poner(json::parse(texto, nullptr, false)); };

  // Work on the UI thread from the driver thread; gives what `f` gave.
  auto en_ui = [&](auto f) {
    std::promise<decltype(f())> p;
    auto futuro = p.get_future();
    motor_->publicar([&] { p.set_value(f()); });
    return futuro.get();
  };
  auto ejecutar = [&](const std::string& js) {
    en_ui([&] {
      ventana->ejecutar_funcion(js, "");
      return true;
    });
  };

  std::string marca;
  const std::string inicio = motor_->origen_local() + "/index.html";
  // The page is still the one loaded first, at its address, and still runs: a ping sent after the
  // attempt is answered with the first load's mark, again and again for a while, since a refused
  // navigation has no event of its own to wait for.
  auto sigue_la_pagina = [&](const std::string& caso) {
    const auto hasta = std::chrono::steady_clock::now() + 600ms;
    int n = 0;
    do {
      const size_t desde = buzon.cuantos();
      ejecutar("informar({ ping: " + std::to_string(++n) + ", marca: window.__marca })");
      const auto respuesta = buzon.esperar("ping", desde, 5s);
      if (!respuesta) return ::testing::AssertionFailure() << caso << ": the page does not answer any more";
      if ((*respuesta)["marca"] != marca) return ::testing::AssertionFailure() << caso << ": another document answers";
      const std::string url = en_ui([&] { return ventana->url_actual(); });
      if (url != inicio) return ::testing::AssertionFailure() << caso << ": the view went to " << url;
    } while (std::chrono::steady_clock::now() < hasta);
    return ::testing::AssertionSuccess();
  };

  struct Caso {
    std::string nombre, js;
  };
  const std::vector<Caso> casos = {
      {"location", "location.href = 'https://otro.invalid/'"},
      {"enlace",
       "const a = document.createElement('a'); a.href = 'https://otro.invalid/enlace'; "
       "document.body.appendChild(a); a.click();"},
      {"enlace a otra ventana",
       "const a = document.createElement('a'); a.href = 'https://otro.invalid/'; a.target = '_blank'; "
       "document.body.appendChild(a); a.click();"},
      {"window.open", "informar({ abierta: window.open('https://otro.invalid/', '_blank') !== null })"},
      {"archivo soltado", "location.href = 'file:///etc/hostname'"},
      {"mismo esquema, otro anfitrion", "location.href = 'didurodo://otro/index.html'"},
      {"nombre que empieza igual", "location.href = 'didurodo://localhost/index.html'"},
      {"formulario",
       "const f = document.createElement('form'); f.action = 'https://otro.invalid/'; "
       "f.method = 'post'; document.body.appendChild(f); f.submit();"},
  };

  // A fresh window after a case that took the page away, so that its fault does not spill over.
  auto abrir = [&] {
    const size_t desde = buzon.cuantos();
    const bool creada = en_ui([&] {
      ventana.reset();
      marco::DefinicionVentana def;
      def.etiqueta = "main";
      def.titulo = "navegacion";
      def.visible = false;
      auto v = motor_->crear_ventana(def, {}, std::nullopt, m);
      if (!v.ok()) return false;
      ventana = std::move(v.valor());
      return true;
    });
    const auto cargada = creada ? buzon.esperar("cargada", desde, 30s) : std::nullopt;
    if (!cargada) return false;
    marca = (*cargada)["marca"];
    return (*cargada)["cargada"] == inicio;
  };

  std::thread conductor;
  std::atomic<bool> terminado{false};
  const int codigo = motor_->ejecutar([&] {
    conductor = std::thread([&] {
      [&] {
        bool otra_ventana = true;
        for (const Caso& caso : casos) {
          if (otra_ventana) {
            ASSERT_TRUE(abrir()) << "the page never loaded";
          }
          const size_t desde = buzon.cuantos();
          ejecutar(caso.js);
          const auto sigue = sigue_la_pagina(caso.nombre);
          EXPECT_TRUE(sigue);
          otra_ventana = !sigue;
          if (auto abierta = buzon.esperar("abierta", desde, 0ms)) {
            EXPECT_EQ((*abierta)["abierta"], false);
          }
        }
        // A navigation inside the program's own origin still loads: the refusals above are the
        // policy's doing, not a page that cannot navigate at all.
        const size_t desde = buzon.cuantos();
        ejecutar("location.href = 'didurodo://local/index.html?otra'");
        const auto otra = buzon.esperar("cargada", desde, 30s);
        ASSERT_TRUE(otra) << "an own-origin navigation did not load";
        EXPECT_EQ((*otra)["cargada"], motor_->origen_local() + "/index.html?otra");
      }();
      en_ui([&] {
        ventana.reset();
        return true;
      });
      terminado = true;
      motor_->salir(0);
    });
  });
  if (conductor.joinable()) conductor.join();
  EXPECT_TRUE(terminado);
  EXPECT_EQ(codigo, 0);
  for (const std::string& url : servidas) EXPECT_EQ(url.rfind(motor_->origen_local() + "/", 0), 0u) << url;
}

}  // namespace
