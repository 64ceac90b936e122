// The event loop of the Linux backend and the windows hosting a page: posted work runs in
// order on the UI thread; the local scheme serves the page with its headers; injected scripts
// run first and in order; the page's messages arrive as text and scripts run in the view reach it;
// the page's storage is its owner's alone.
// Needs a display (ctest runs under Xvfb); skipped without one.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "marco/plataforma.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class MotorLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    char plantilla[] = "/tmp/orvane-motor-XXXXXX";
    ASSERT_NE(mkdtemp(plantilla), nullptr);
    carpeta_ = plantilla;
    setenv("XDG_DATA_HOME", (carpeta_ + "/datos").c_str(), 1);
    setenv("XDG_CACHE_HOME", (carpeta_ + "/cache").c_str(), 1);
    marco::Configuracion config;
    config.identificador = "es.prueba.motor";
    motor_ = plataforma::crear_motor(config);
    if (auto r = motor_->iniciar(); !r) GTEST_SKIP() << "no display: " << r.error();
  }
  void TearDown() override {
    motor_.reset();
    std::filesystem::remove_all(carpeta_);
  }

  // Ends the loop if the test hangs, so that a fault shows as a failure, not a time-out.
  void vigilar(std::chrono::seconds limite) {
    vigia_ = std::thread([this, limite] {
      const auto fin = std::chrono::steady_clock::now() + limite;
      while (!terminado_ && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(20ms);
      if (!terminado_) motor_->salir(99);
    });
  }
  int ejecutar(std::function<void()> al_empezar) {
    const int codigo = motor_->ejecutar(std::move(al_empezar));
    terminado_ = true;
    if (vigia_.joinable()) vigia_.join();
    return codigo;
  }

  std::string carpeta_;
  std::unique_ptr<plataforma::Motor> motor_;
  std::thread vigia_;
  std::atomic<bool> terminado_{false};
};

TEST_F(MotorLinux, LoPublicadoSeHaceEnOrdenEnElHiloDeLaInterfaz) {
  const auto hilo_ui = std::this_thread::get_id();
  std::vector<int> orden;
  bool siempre_en_ui = true;
  auto anotar = [&](int n) {
    return [&, n] {
      orden.push_back(n);
      siempre_en_ui = siempre_en_ui && std::this_thread::get_id() == hilo_ui;
    };
  };
  // Posted before the loop runs: kept, and run after the start step.
  ASSERT_TRUE(motor_->publicar(anotar(1)));
  ASSERT_TRUE(motor_->publicar(anotar(2)));

  std::thread otro;
  vigilar(20s);
  const int codigo = ejecutar([&] {
    orden.push_back(0);
    otro = std::thread([&] {
      for (int i = 3; i < 2003; ++i) motor_->publicar(anotar(i));
      motor_->publicar([&] { motor_->salir(7); });
    });
  });
  otro.join();

  EXPECT_EQ(codigo, 7);
  EXPECT_TRUE(siempre_en_ui);
  ASSERT_EQ(orden.size(), 2003u);
  for (int i = 0; i < 2003; ++i) ASSERT_EQ(orden[i], i);
  // Once the loop has ended nothing more is taken.
  EXPECT_FALSE(motor_->publicar([] {}));
}

const char* const pagina_html =
    "<!doctype html><html><head><meta charset=\"utf-8\"><script>window.enLinea = true;</script>"
    "<script src=\"app.js\"></script></head><body>hola</body></html>";

const char* const pagina_js = R"JS(
(async () => {
  const puente = window.webkit.messageHandlers.puente;
  // The native side answers by running a script in this page.
  const respuesta = new Promise((resolver) => { window.contestar = resolver; });
  puente.postMessage('{"pide":"valor"}');
  const valor = await respuesta;
  puente.postMessage(JSON.stringify({informe: {valor, orden: window.orden, enLinea: !!window.enLinea,
                                               origen: location.origin}}));
})();
)JS";

TEST_F(MotorLinux, VentanasSirvenLaPaginaYContestanAlPuente) {
  std::vector<std::string> pedidas;
  std::map<std::string, json> informes;
  std::map<std::string, std::string> urls;
  std::map<std::string, std::unique_ptr<plataforma::Ventana>> ventanas;
  bool script_ejecutado = false;

  auto manejadores = [&] {
    plataforma::ManejadoresVentana m;
    m.servir = [&](const plataforma::PeticionLocal& p) {
      pedidas.push_back(p.url);
      marco::RespuestaPagina r;
      std::string cuerpo;
      if (p.url == "didurodo://local/index.html") {
        r.tipo = "text/html";
        cuerpo = pagina_html;
        r.cabeceras = {{"Content-Security-Policy", "default-src 'self'; script-src 'self'"}};
      } else if (p.url == "didurodo://local/app.js") {
        r.tipo = "text/javascript";
        cuerpo = pagina_js;
      } else {
        r.estado = 404;
        r.tipo = "text/plain";
      }
      r.cuerpo.assign(cuerpo.begin(), cuerpo.end());
      return r;
    };
    m.mensaje = [&](plataforma::Ventana& v, std::string_view texto) {
      const json j = json::parse(texto, nullptr, false);
      if (j.value("pide", "") == "valor") {
        // Answered later, from another thread through the loop, as the framework does.
        plataforma::Ventana* ventana = &v;
        std::thread([this, ventana] {
          std::this_thread::sleep_for(50ms);
          // A fixed body with its data beside it, under the page's policy against inline script.
          motor_->publicar([ventana] {
            ventana->ejecutar_funcion("window.contestar(JSON.parse(datos));", R"({"x":[1,"\u00f1",null]})");
          });
        }).detach();
      } else if (j.contains("informe")) {
        informes[v.etiqueta()] = j["informe"];
        urls[v.etiqueta()] = v.url_actual();
        if (v.etiqueta() == "main") {
          v.ejecutar_funcion("window.webkit.messageHandlers.puente.postMessage('{\"script\":1}')", "");
        }
      } else if (j.contains("script")) {
        script_ejecutado = true;
      }
      if (informes.size() == 2 && script_ejecutado) motor_->salir(0);
    };
    m.al_cerrar = [](plataforma::Ventana&) { return true; };
    return m;
  };

  // The page's storage of an earlier install, left open to others; its cache folder is new.
  const std::string datos = carpeta_ + "/datos/es.prueba.motor";
  const std::string cache = carpeta_ + "/cache/es.prueba.motor";
  std::filesystem::create_directories(datos + "/localstorage");
  ASSERT_EQ(chmod(datos.c_str(), 0755), 0);

  vigilar(60s);
  const int codigo = ejecutar([&] {
    for (const char* etiqueta : {"main", "popup"}) {
      marco::DefinicionVentana def;
      def.etiqueta = etiqueta;
      def.titulo = etiqueta;
      def.visible = false;
      def.transparente = std::string(etiqueta) == "popup";
      auto v =
          motor_->crear_ventana(def, {"window.orden = ['a'];", "window.orden.push('b');"}, std::nullopt, manejadores());
      ASSERT_TRUE(v.ok()) << v.error();
      EXPECT_EQ(v.valor()->etiqueta(), etiqueta);
      ventanas[etiqueta] = std::move(v.valor());
    }
  });

  EXPECT_EQ(codigo, 0);
  EXPECT_TRUE(script_ejecutado);
  EXPECT_NE(std::find(pedidas.begin(), pedidas.end(), "didurodo://local/index.html"), pedidas.end());
  for (const char* etiqueta : {"main", "popup"}) {
    SCOPED_TRACE(etiqueta);
    ASSERT_TRUE(informes.count(etiqueta));
    const json& i = informes[etiqueta];
    EXPECT_EQ(i["valor"], json::parse(R"({"x":[1,"ñ",null]})"));
    EXPECT_EQ(i["orden"], json::array({"a", "b"}));
    EXPECT_EQ(i["enLinea"], false) << "the policy header did not reach the page";
    EXPECT_EQ(i["origen"], motor_->origen_local());
    EXPECT_EQ(urls[etiqueta], "didurodo://local/index.html");
  }
  ventanas.clear();
  // Whatever WebKit keeps there is reachable by its owner alone.
  for (const std::string& c : {datos, cache}) {
    struct stat st {};
    ASSERT_EQ(stat(c.c_str(), &st), 0) << c;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c;
  }
}

// The engine's page processes started by this one.
std::vector<pid_t> procesos_web() {
  std::vector<pid_t> r;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "stat");
    std::string pid, comm, estado;
    long ppid = 0;
    if (!(f >> pid >> comm >> estado >> ppid)) continue;
    if (ppid == ::getpid() && comm.find("WebKitWebProc") != std::string::npos) r.push_back(std::stoi(pid));
  }
  return r;
}

TEST_F(MotorLinux, UnaPaginaCuyoProcesoMuereSeCargaDeNuevo) {
  int cargas = 0;
  std::unique_ptr<plataforma::Ventana> ventana;
  plataforma::ManejadoresVentana m;
  m.servir = [](const plataforma::PeticionLocal&) {
    marco::RespuestaPagina r;
    r.tipo = "text/html";
    const std::string cuerpo = "<!doctype html><p>hola</p>";
    r.cuerpo.assign(cuerpo.begin(), cuerpo.end());
    return r;
  };
  m.mensaje = [&](plataforma::Ventana&, std::string_view) {
    if (++cargas == 1) {
      // Killed from outside, as a crash or the system's memory killer would end it.
      const auto pids = procesos_web();
      EXPECT_FALSE(pids.empty());
      for (pid_t p : pids) ::kill(p, SIGKILL);
    } else {
      motor_->salir(0);
    }
  };
  vigilar(30s);
  const int codigo = ejecutar([&] {
    marco::DefinicionVentana def;
    def.etiqueta = "main";
    def.visible = false;
    auto v = motor_->crear_ventana(
        def, {"addEventListener('load', () => window.webkit.messageHandlers.puente.postMessage('cargada'));"},
        std::nullopt, m);
    ASSERT_TRUE(v.ok()) << v.error();
    ventana = std::move(v.valor());
  });
  EXPECT_EQ(codigo, 0) << "the page was not loaded again";
  EXPECT_EQ(cargas, 2);
  ventana.reset();
}

}  // namespace
