#include "marco/permisos.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using marco::AmbitoUrl;
using marco::comprobar_llamada;
using marco::permisos_pantalla;
using marco::url_admitida;

const char* const ORIGEN = "https://localhost:47443";

TEST(AmbitoUrl, ServiceOriginFollowedBySlashStar) {
  const AmbitoUrl ambito{{std::string(ORIGEN) + "/*"}, {}};
  struct Caso {
    const char* url;
    bool admitida;
  };
  const Caso casos[] = {
      {"https://localhost:47443/api/fichaje/pantalla/latido", true},
      {"https://localhost:47443/api/fichaje/pantalla/espera?tengo=", true},
      {"https://localhost:47443/api/fichaje/pantalla/espera?tengo=a%2Cb", true},
      {"https://localhost:47443/api/fichaje/pantalla/codigo?solicitud=7#x", true},
      {"https://localhost:47443/", true},
      {"https://localhost:47443", true},
      {"https://LOCALHOST:47443/API", true},
      {"HTTPS://localhost:47443/x", true},
      {"https://localhost:47443/a/../b", true},
      // scheme
      {"http://localhost:47443/api/fichaje/pantalla/latido", false},
      {"wss://localhost:47443/x", false},
      {"file:///etc/passwd", false},
      // host
      {"https://example.com:47443/x", false},
      {"https://api.localhost:47443/x", false},
      {"https://localhost.evil:47443/x", false},
      {"https://xlocalhost:47443/x", false},
      {"https://127.0.0.1:47443/x", false},
      {"https://localhost.:47443/x", false},
      // port
      {"https://localhost/x", false},
      {"https://localhost:443/x", false},
      {"https://localhost:47444/x", false},
      // user information, either way round
      {"https://localhost:47443@elsewhere/api/fichaje/pantalla/latido", false},
      {"https://elsewhere@localhost:47443/api/fichaje/pantalla/latido", false},
      {"https://u:p@localhost:47443/x", false},
      // not URLs at all
      {"", false},
      {"localhost:47443/x", false},
      {"/api/fichaje/pantalla/latido", false},
      {"https://", false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(url_admitida(ambito, c.url), c.admitida) << c.url;
  }
}

TEST(AmbitoUrl, DefaultPortAndDenyFirst) {
  const AmbitoUrl por_defecto{{"https://servicio.example/*"}, {}};
  EXPECT_TRUE(url_admitida(por_defecto, "https://servicio.example/api"));
  EXPECT_TRUE(url_admitida(por_defecto, "https://servicio.example:443/api"));
  EXPECT_FALSE(url_admitida(por_defecto, "https://servicio.example:8443/api"));
  EXPECT_FALSE(url_admitida(por_defecto, "https://sub.servicio.example/api"));

  const AmbitoUrl con_denegacion{{"https://servicio.example/*"}, {"https://servicio.example/privado/*"}};
  EXPECT_TRUE(url_admitida(con_denegacion, "https://servicio.example/api"));
  EXPECT_FALSE(url_admitida(con_denegacion, "https://servicio.example/privado/x"));

  EXPECT_FALSE(url_admitida(AmbitoUrl{}, "https://servicio.example/api"));
}

TEST(Permisos, ResolvedSetByGroup) {
  const auto permisos = permisos_pantalla(ORIGEN);
  EXPECT_EQ(permisos.identificador, "permisos-pantalla");
  EXPECT_FALSE(permisos.comandos_propios_con_permiso);
  ASSERT_EQ(permisos.admitidas.size(), 102u);

  std::map<std::string, int> por_grupo;
  for (const auto& a : permisos.admitidas) {
    ASSERT_EQ(a.operacion.rfind("marco:", 0), 0u) << a.operacion;
    por_grupo[a.operacion.substr(6, a.operacion.find('|') - 6)]++;
    EXPECT_EQ(a.ventanas, (std::vector<std::string>{"main", "popup"})) << a.operacion;
    EXPECT_TRUE(a.solo_paginas_propias) << a.operacion;
    const bool es_http = a.operacion.rfind("marco:http|", 0) == 0;
    ASSERT_EQ(a.ambito.has_value(), es_http) << a.operacion;
    if (es_http) {
      EXPECT_EQ(a.ambito->permitir, std::vector<std::string>{"https://localhost:47443/*"});
      EXPECT_TRUE(a.ambito->denegar.empty());
    }
  }
  const std::map<std::string, int> esperado = {
      {"aplicacion", 8}, {"eventos", 4},  {"imagen", 5}, {"menu", 22},    {"ruta", 9},
      {"recursos", 1},   {"bandeja", 16}, {"vista", 4},  {"ventana", 28}, {"http", 5},
  };
  EXPECT_EQ(por_grupo, esperado);
  for (const char* op : {"marco:http|iniciar", "marco:http|enviar", "marco:http|leer", "marco:http|cancelar",
                         "marco:http|cancelar_cuerpo"}) {
    EXPECT_EQ(permisos.indice.count(op), 1u) << op;
  }
}

TEST(Permisos, LookUpByLabelAndOrigin) {
  const auto permisos = permisos_pantalla(ORIGEN);
  struct Caso {
    const char* operacion;
    const char* etiqueta;
    bool propia;
    bool admitida;
  };
  const Caso casos[] = {
      {"marco:eventos|emitir", "main", true, true},
      {"marco:eventos|emitir", "popup", true, true},
      {"marco:eventos|escuchar", "popup", true, true},
      {"marco:ventana|es_visible", "main", true, true},
      {"marco:http|leer", "popup", true, true},
      {"marco:eventos|emitir", "otra", true, false},
      {"marco:eventos|emitir", "", true, false},
      {"marco:eventos|emitir", "Main", true, false},
      {"marco:eventos|emitir", "main", false, false},
      {"marco:http|iniciar", "main", false, false},
      {"leer_token", "main", false, false},
      {"marco:eventos|inventada", "main", true, false},
      {"marco:eventos|emitir ", "main", true, false},
  };
  for (const auto& c : casos) {
    auto r = comprobar_llamada(permisos, c.operacion, c.etiqueta, c.propia);
    if (c.admitida) {
      EXPECT_FALSE(r.has_value()) << c.operacion << " @ " << c.etiqueta;
    } else {
      ASSERT_TRUE(r.has_value()) << c.operacion << " @ " << c.etiqueta;
      EXPECT_EQ(*r, std::string("Command ") + c.operacion + " not allowed by ACL");
    }
  }
  // A page of another origin is refused for every admitted operation, in either window.
  for (const auto& a : permisos.admitidas) {
    for (const char* etiqueta : {"main", "popup"}) {
      EXPECT_TRUE(comprobar_llamada(permisos, a.operacion, etiqueta, false).has_value()) << a.operacion;
    }
  }
}

TEST(Permisos, WindowChangesAndSessionStartRefused) {
  const auto permisos = permisos_pantalla(ORIGEN);
  ASSERT_FALSE(marco::operaciones_no_admitidas().empty());
  for (const auto& op : marco::operaciones_no_admitidas()) {
    EXPECT_EQ(permisos.indice.count(op), 0u) << op;
    for (const char* etiqueta : {"main", "popup"}) {
      const marco::AmbitoUrl otro;
      const marco::AmbitoUrl* ambito = &otro;
      auto r = comprobar_llamada(permisos, op, etiqueta, true, &ambito);
      ASSERT_TRUE(r.has_value()) << op;
      EXPECT_EQ(*r, "Command " + op + " not allowed by ACL");
      EXPECT_EQ(ambito, nullptr);
    }
  }
}

TEST(Permisos, ScopeHandedOnlyWithHttpOperations) {
  const auto permisos = permisos_pantalla(ORIGEN);
  const marco::AmbitoUrl* ambito = nullptr;
  ASSERT_FALSE(comprobar_llamada(permisos, "marco:http|iniciar", "main", true, &ambito).has_value());
  ASSERT_NE(ambito, nullptr);
  EXPECT_TRUE(url_admitida(*ambito, "https://localhost:47443/api/fichaje/pantalla/espera?tengo=a%2Cb"));
  EXPECT_FALSE(url_admitida(*ambito, "http://localhost:47443/api/fichaje/pantalla/espera?tengo="));

  ASSERT_FALSE(comprobar_llamada(permisos, "marco:eventos|emitir", "popup", true, &ambito).has_value());
  EXPECT_EQ(ambito, nullptr);

  // A set filled by hand, without its index, is looked up all the same.
  auto sin_indice = permisos;
  sin_indice.indice.clear();
  EXPECT_FALSE(comprobar_llamada(sin_indice, "marco:http|leer", "popup", true, &ambito).has_value());
  EXPECT_NE(ambito, nullptr);
}

}  // namespace
