// The application's life from end to end: the single-instance facility goes with it.
// Needs a display (ctest runs under Xvfb); skipped without one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app_con_pagina.h"
#include "comandos.h"
#include "esperar.h"

namespace {

using namespace std::chrono_literals;
using prueba::esperar;

// No window: enough for what only the loop, the facilities and the bridge's services take part in.
marco::Configuracion sin_ventanas(const std::string& identificador) {
  marco::Configuracion c;
  c.identificador = identificador;
  return c;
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

}  // namespace
