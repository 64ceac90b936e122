#pragma once
// The application with a page of the test's own in its real web views: the program's
// configuration with that page (and, when given, an HTTP scope for a test server), the folders
// it writes to made temporary, and a guard that ends the loop when a test hangs, so that a fault
// shows as a failure and not as a time-out. Needs a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "brotli_crudo.h"
#include "contexto.h"
#include "marco/aplicacion.h"
#include "marco/permisos.h"
#include "shell_auxiliar.h"

namespace prueba_app {

inline const char* const html_de_prueba =
    "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"app.js\"></script></head>"
    "<body></body></html>";

class PaginaDePrueba {
 public:
  // `origen_http`: an origin the page's HTTP facility may reach ("http://127.0.0.1:port"), or none.
  explicit PaginaDePrueba(const std::string& js, const std::string& origen_http = {})
      : html_(prueba_pagina::brotli_sin_comprimir(html_de_prueba)), js_(prueba_pagina::brotli_sin_comprimir(js)) {
    config_ = crear_contexto(marco::ArchivosPagina(
        {{"/index.html", html_.data(), html_.size()}, {"/app.js", js_.data(), js_.size()}}, {}, {}));
    if (!origen_http.empty()) config_.permisos = marco::permisos_pantalla(origen_http);
  }
  const marco::Configuracion& config() const { return config_; }

 private:
  std::vector<uint8_t> html_, js_;
  marco::Configuracion config_;
};

// Temporary data, cache, configuration and session folders for one test.
struct CarpetasDePrueba {
  prueba_shell::CarpetaTemporal tmp;
  prueba_shell::Entorno datos{"XDG_DATA_HOME", tmp / "datos"}, cache{"XDG_CACHE_HOME", tmp / "cache"},
      config{"XDG_CONFIG_HOME", tmp / "config"}, sesion{"XDG_RUNTIME_DIR", tmp.ruta()};
};

inline bool hay_pantalla() { return gtk_init_check(nullptr, nullptr); }

// Ends the application's loop with 99 once `limite` has passed, unless stopped first.
class Vigia {
 public:
  Vigia(marco::Aplicacion& app, std::chrono::seconds limite)
      : hilo_([this, &app, limite] {
          const auto fin = std::chrono::steady_clock::now() + limite;
          while (!hecho_ && std::chrono::steady_clock::now() < fin) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          if (!hecho_) app.salir(99);
        }) {}
  ~Vigia() { parar(); }
  void parar() {
    hecho_ = true;
    if (hilo_.joinable()) hilo_.join();
  }

 private:
  std::atomic<bool> hecho_{false};
  std::thread hilo_;
};

// Runs the application on `config` until its page calls "informe", whose arguments land in
// `informe`; `otros` answers the page's other calls (false: not found). A failed run, a page that
// does not report within `limite` or one that reports an "error" fails the test (check it with
// ASSERT_NO_FATAL_FAILURE).
inline void correr_hasta_informe(marco::Aplicacion& app, const marco::Configuracion& config,
                                 std::chrono::seconds limite, std::function<bool(marco::Llamada&)> otros,
                                 nlohmann::json& informe) {
  app.al_comando([&app, &informe, otros = std::move(otros)](marco::Llamada& l) {
    if (l.nombre != "informe") return otros(l);
    informe = l.argumentos;
    l.respuesta.ok(nullptr);
    app.salir(0);
    return true;
  });
  Vigia vigia(app, limite);
  auto r = app.correr(config);
  vigia.parar();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.valor(), 0) << "the page did not report in time";
  ASSERT_FALSE(informe.contains("error")) << informe.dump();
}

}  // namespace prueba_app
