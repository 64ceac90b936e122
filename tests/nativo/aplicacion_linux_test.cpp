// The application's life from end to end: it ends with work still pending in every place that can
// hold some (a request on the network, a task in the ordered lane, the single-instance socket)
// without anything calling into what is already gone; it can be told to exit from any thread at
// any time; and a page loaded anew leaves nothing of the old load behind.
// Needs a display (ctest runs under Xvfb); skipped without one. Freed memory touched at the end
// shows under the sanitizer build (tools/pruebas.sh runs these tests there too).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app_con_pagina.h"
#include "comandos.h"
#include "esperar.h"
#include "servidor_http_prueba.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using prueba::esperar;

std::string con_origen(std::string js, const std::string& origen) {
  const std::string marca = "@ORIGEN@";
  for (size_t p; (p = js.find(marca)) != std::string::npos;) js.replace(p, marca.size(), origen);
  return js;
}

// No window: enough for what only the loop, the facilities and the bridge's services take part in.
marco::Configuracion sin_ventanas(const std::string& identificador) {
  marco::Configuracion c;
  c.identificador = identificador;
  return c;
}

// The real page always has a long poll on the network: ending the application then cancels it,
// and its answer, which nobody can hear any more, calls into nothing that is gone.
TEST(Aplicacion, TerminaConUnaPeticionEnCurso) {
  prueba_app::CarpetasDePrueba carpetas;
  if (!prueba_app::hay_pantalla()) GTEST_SKIP() << "no display";
  prueba_http::ServidorHttp servidor;
  prueba_app::PaginaDePrueba pagina(con_origen(R"JS(
    if (window.__puente.etiqueta === "main") window.__puente.pedir("@ORIGEN@/espera").catch(() => {});
  )JS",
                                               servidor.origen()),
                                    servidor.origen());
  {
    marco::Aplicacion app;
    app.registrar_http();
    app.al_comando(atender_comando);
    std::thread fin([&] {
      esperar([&] { return servidor.esperas_en_curso() == 1; });
      app.salir(0);
    });
    prueba_app::Vigia vigia(app, 60s);
    auto r = app.correr(pagina.config());
    fin.join();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.valor(), 0);
    EXPECT_EQ(servidor.esperas_en_curso(), 1);
  }
  EXPECT_TRUE(esperar([&] { return servidor.esperas_cortadas() == 1; })) << "the long poll was left on the network";
}

// A task of the ordered lane still running when the loop ends finishes against windows that
// still exist, its posts refused; the window command queued behind it never runs.
TEST(Aplicacion, LasTareasEnOrdenTerminanAntesQueLasVentanas) {
  prueba_app::CarpetasDePrueba carpetas;
  if (!prueba_app::hay_pantalla()) GTEST_SKIP() << "no display";
  prueba_app::PaginaDePrueba pagina(R"JS(
    const p = window.__puente;
    if (p.etiqueta === "main") {
      p.invocar("bloquear");
      p.invocar("mostrar_popup");
      p.invocar("listo");
    }
  )JS");

  std::mutex m;
  std::condition_variable cv;
  bool abierta = false;
  std::atomic<bool> vio_la_ventana{false}, publico{true}, termino{false};
  {
    marco::Aplicacion app;
    app.al_comando([&](marco::Llamada& l) {
      if (l.nombre == "bloquear") {
        app.tareas().lanzar_en_orden([&] {
          {
            std::unique_lock<std::mutex> bloqueo(m);
            cv.wait(bloqueo, [&] { return abierta; });
          }
          // Long after the loop has ended: the application is on its way out by now.
          std::this_thread::sleep_for(300ms);
          marco::VentanaApp* v = app.ventana("main");
          vio_la_ventana = v != nullptr;
          if (v) publico = v->mostrar();
          termino = true;
        });
        l.respuesta.ok(nullptr);
      } else if (l.nombre == "listo") {
        l.respuesta.ok(nullptr);
        app.salir(0);
      } else {
        return atender_comando(l);
      }
      return true;
    });
    prueba_app::Vigia vigia(app, 60s);
    auto r = app.correr(pagina.config());
    vigia.parar();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.valor(), 0);
    {
      std::lock_guard<std::mutex> l(m);
      abierta = true;
    }
    cv.notify_all();
  }
  EXPECT_TRUE(termino) << "the running task was not waited for";
  EXPECT_TRUE(vio_la_ventana);
  EXPECT_FALSE(publico) << "a window request was taken after the loop had ended";
}

// Asked from another thread before the application is built, while it is built and after its
// loop has ended: the loop ends with that code as soon as it starts, and nothing else happens.
TEST(Aplicacion, SalirDesdeCualquierHiloEnCualquierMomento) {
  prueba_app::CarpetasDePrueba carpetas;
  if (!prueba_app::hay_pantalla()) GTEST_SKIP() << "no display";
  {
    marco::Aplicacion app;
    bool preparada = false;
    app.al_preparar([&](marco::Aplicacion&) -> marco::Resultado<void> {
      preparada = true;
      return {};
    });
    std::atomic<bool> seguir{true};
    std::atomic<long> veces{0};
    std::thread otro([&] {
      while (seguir) {
        app.salir(7);
        ++veces;
      }
    });
    esperar([&] { return veces > 0; });
    auto r = app.correr(sin_ventanas("es.prueba.salir"));
    esperar([&, antes = veces.load()] { return veces > antes + 100; });
    seguir = false;
    otro.join();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.valor(), 7);
    EXPECT_FALSE(preparada);
  }
  {
    // And while it runs.
    marco::Aplicacion app;
    std::thread otro;
    app.al_preparar([&](marco::Aplicacion& a) -> marco::Resultado<void> {
      otro = std::thread([&a] {
        std::this_thread::sleep_for(100ms);
        a.salir(3);
      });
      return {};
    });
    prueba_app::Vigia vigia(app, 30s);
    auto r = app.correr(sin_ventanas("es.prueba.salir"));
    otro.join();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.valor(), 3);
  }
}

// The single-instance facility goes with the application: nothing is left to take a hand-over to
// an application that is gone, and a new one in the same session is a first start again.
TEST(Aplicacion, LaInstanciaUnicaSeVaConLaAplicacion) {
  prueba_app::CarpetasDePrueba carpetas;
  if (!prueba_app::hay_pantalla()) GTEST_SKIP() << "no display";
  const std::string id = "es.prueba.instancia";
  std::atomic<int> de_la_primera{0};
  {
    marco::Aplicacion app;
    app.registrar_instancia_unica([&](marco::Aplicacion& a, const std::vector<std::string>&, const std::string&) {
      de_la_primera += static_cast<int>(a.config().identificador.size() > 0);
    });
    app.al_preparar([](marco::Aplicacion& a) -> marco::Resultado<void> {
      a.salir(0);
      return {};
    });
    auto r = app.correr(sin_ventanas(id));
    ASSERT_TRUE(r.ok()) << r.error();
  }
  const int s = prueba_shell::conectar_unix(carpetas.tmp / (id + "-si"));
  if (s >= 0) close(s);
  // A hand-over taken now would reach the application that is gone (and a second application
  // would end this process as a second start).
  ASSERT_LT(s, 0) << "the socket of an application that is gone still takes hand-overs";

  marco::Aplicacion otra;
  int de_la_segunda = 0;
  otra.registrar_instancia_unica([&](marco::Aplicacion& a, const std::vector<std::string>&, const std::string&) {
    ++de_la_segunda;
    a.salir(0);
  });
  std::thread segundo_arranque;
  otra.al_preparar([&](marco::Aplicacion&) -> marco::Resultado<void> {
    segundo_arranque = std::thread([&] { plataforma::instancia_unica(id, plataforma::Traspaso{}, {}); });
    return {};
  });
  prueba_app::Vigia vigia(otra, 30s);
  auto r = otra.correr(sin_ventanas(id));
  segundo_arranque.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor(), 0);
  EXPECT_EQ(de_la_segunda, 1);
  EXPECT_EQ(de_la_primera, 0);
}

// A page loaded anew (its web process died, or it reloaded) leaves nothing of its last load: the
// long poll it had on the network is cancelled and the answer it never read is forgotten.
TEST(Aplicacion, UnaPaginaCargadaDeNuevoNoDejaNadaDeLaAnterior) {
  prueba_app::CarpetasDePrueba carpetas;
  if (!prueba_app::hay_pantalla()) GTEST_SKIP() << "no display";
  prueba_http::ServidorHttp servidor;
  prueba_app::PaginaDePrueba pagina(con_origen(R"JS(
(async () => {
  const p = window.__puente;
  if (p.etiqueta !== "main") return;
  if (location.hash === "") {
    p.pedir("@ORIGEN@/espera").catch(() => {});
    const { id } = await p.__llamar("marco:http|iniciar",
                                    { metodo: "GET", url: "@ORIGEN@/cuerpo?n=900000", cabeceras: [] });
    const r = await p.__llamar("marco:http|enviar", { id });
    await p.invocar("espera_en_curso");
    location.hash = String(r.cuerpo);
    location.reload();
    return;
  }
  const cuerpo = Number(location.hash.slice(1));
  let leido;
  try {
    await p.__llamar("marco:http|leer", { id: cuerpo });
    leido = "leído";
  } catch (e) {
    leido = e;
  }
  await p.invocar("informe", { leido, cuerpo });
})().catch((e) => window.__puente.invocar("informe", { error: String(e) }));
)JS",
                                               servidor.origen()),
                                    servidor.origen());
  marco::Aplicacion app;
  app.registrar_http();
  json informe;
  ASSERT_NO_FATAL_FAILURE(prueba_app::correr_hasta_informe(
      app, pagina.config(), 60s,
      [&](marco::Llamada& l) {
        if (l.nombre != "espera_en_curso") return false;
        app.tareas().lanzar([&servidor, r = l.respuesta] {
          esperar([&] { return servidor.esperas_en_curso() == 1; });
          r.ok(nullptr);
        });
        return true;
      },
      informe));
  EXPECT_EQ(informe.at("leido"), "unknown body: " + std::to_string(informe.at("cuerpo").get<uint64_t>()));
  EXPECT_TRUE(esperar([&] { return servidor.esperas_en_curso() == 0; })) << "the old load's long poll is still held";
  EXPECT_EQ(servidor.esperas_cortadas(), 1);
}

}  // namespace
