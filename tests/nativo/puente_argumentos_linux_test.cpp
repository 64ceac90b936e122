// What a page sends is untrusted: every operation a page may call, with each of its arguments
// missing, null, a number, a text, an array, an object or a huge text (and with arguments that
// are no object at all), is answered through the real bridge, a wrong kind with the framework's
// text for it, and the program goes on. So does a message nested far deeper than any page needs.
// Needs a display (ctest runs under Xvfb); skipped without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "app_con_pagina.h"
#include "comandos.h"
#include "marco/textos.h"

namespace {

using nlohmann::json;

const char* const pagina_js = R"JS(
(async () => {
  const p = window.__puente;
  if (p.etiqueta !== "main") return;
  const CLASES = {
    ausente: undefined,
    nulo: null,
    numero: 5,
    texto: "texto",
    lista: [1, "dos"],
    objeto: { a: 1 },
    texto_enorme: "x".repeat(1 << 20),
  };
  const casos = await p.invocar("casos");
  const resultados = [];
  for (const c of casos) {
    for (const [clase, valor] of Object.entries(CLASES)) {
      let args;
      if (c.clave === null) {
        args = valor;
      } else {
        args = Object.assign({}, c.base);
        if (clase === "ausente") delete args[c.clave];
        else args[c.clave] = valor;
      }
      const r = { op: c.op, clave: c.clave, clase };
      try {
        await p.__llamar(c.op, args);
        r.ok = true;
      } catch (e) {
        r.ok = false;
        r.texto = String(e).slice(0, 200);
      }
      resultados.push(r);
    }
  }

  // The call that used to end the program.
  let destino5 = null;
  await p.__llamar("marco:eventos|emitir_a", { evento: "x", destino: 5 }).catch((e) => { destino5 = e; });

  // A message nested far deeper than any page needs, posted as the bridge would post it.
  const honda = new Promise((resolver) => {
    const resolverAntes = p.__resolver;
    p.__resolver = (id, ok, valor) => {
      if (id === "honda:1") resolver({ ok, valor });
      else resolverAntes(id, ok, valor);
    };
  });
  const N = 200000;
  window.webkit.messageHandlers.puente.postMessage(
    '{"id":"honda:1","cmd":"marco:eventos|emitir","args":{"evento":"e","payload":' +
    "[".repeat(N) + "]".repeat(N) + "}}");
  const hondo = await honda;

  await p.invocar("informe", { resultados, destino5, hondo });
})().catch((e) => window.__puente.invocar("informe", { error: String(e) }));
)JS";

enum class Tipo { texto, entero, booleano, pares, cualquiera };

struct Argumento {
  std::string clave;
  Tipo tipo;
  bool obligatorio;
};

struct Operacion {
  std::string nombre;
  std::vector<Argumento> argumentos;
  json base;  // arguments that fit
};

// What each framework operation that reads arguments takes; the others read none.
std::vector<Operacion> operaciones_con_argumentos() {
  const std::string url = std::string(marco::textos::origen_servicio) + "/x";
  return {
      {"marco:eventos|emitir",
       {{"evento", Tipo::texto, true}, {"payload", Tipo::cualquiera, false}},
       {{"evento", "e"}, {"payload", 1}}},
      {"marco:eventos|emitir_a",
       {{"evento", Tipo::texto, true}, {"destino", Tipo::texto, true}, {"payload", Tipo::cualquiera, false}},
       {{"evento", "e"}, {"destino", "popup"}, {"payload", 1}}},
      {"marco:eventos|escuchar",
       {{"evento", Tipo::texto, true}, {"oyente", Tipo::entero, true}},
       {{"evento", "e"}, {"oyente", 1}}},
      {"marco:eventos|dejar", {{"oyente", Tipo::entero, true}}, {{"oyente", 1}}},
      {"marco:http|iniciar",
       {{"metodo", Tipo::texto, false},
        {"url", Tipo::texto, true},
        {"cabeceras", Tipo::pares, false},
        {"cuerpo_b64", Tipo::texto, false}},
       {{"metodo", "POST"}, {"url", url}, {"cabeceras", json::array({json::array({"A", "b"})})}, {"cuerpo_b64", ""}}},
      {"marco:http|enviar", {{"id", Tipo::entero, true}}, {{"id", 1}}},
      {"marco:http|leer", {{"id", Tipo::entero, true}}, {{"id", 1}}},
      {"marco:http|cancelar", {{"id", Tipo::entero, true}}, {{"id", 1}}},
      {"marco:http|cancelar_cuerpo", {{"id", Tipo::entero, true}}, {{"id", 1}}},
  };
}

// The shell's commands read theirs with the framework's rule; null counts as absent for both.
std::vector<Operacion> comandos() {
  return {
      {"guardar_token", {{"token", Tipo::texto, false}}, {{"token", "t"}}},
      {"mostrar_popup", {{"enfocar", Tipo::booleano, false}}, {{"enfocar", false}}},
      {"leer_token", {}, json::object()},
      {"ocultar_popup", {}, json::object()},
      {"mostrar_principal", {}, json::object()},
  };
}

bool del_tipo(Tipo tipo, const std::string& clase) {
  switch (tipo) {
    case Tipo::texto:
      return clase == "texto" || clase == "texto_enorme";
    case Tipo::entero:
      return clase == "numero";
    case Tipo::booleano:
    case Tipo::pares:
      return false;  // none of the kinds tried is a boolean or a list of [name, value] pairs
    case Tipo::cualquiera:
      return true;
  }
  return false;
}

TEST(PuenteArgumentos, CadaOperacionConCadaClaseDeArgumentoSeContestaYElProgramaSigue) {
  prueba_app::CarpetasDePrueba carpetas;
  if (!prueba_app::hay_pantalla()) GTEST_SKIP() << "no display";
  prueba_app::PaginaDePrueba pagina(pagina_js);

  auto con_argumentos = operaciones_con_argumentos();
  auto de_la_shell = comandos();
  std::map<std::string, const Operacion*> por_nombre;
  json casos = json::array();
  for (const auto* lista : {&con_argumentos, &de_la_shell}) {
    for (const auto& op : *lista) {
      por_nombre[op.nombre] = &op;
      casos.push_back({{"op", op.nombre}, {"clave", nullptr}});
      for (const auto& a : op.argumentos) casos.push_back({{"op", op.nombre}, {"clave", a.clave}, {"base", op.base}});
    }
  }
  // Every other operation a page may call reads no argument.
  std::set<std::string> sin_argumentos;
  for (const auto& a : pagina.config().permisos.admitidas) {
    if (por_nombre.count(a.operacion)) continue;
    sin_argumentos.insert(a.operacion);
    casos.push_back({{"op", a.operacion}, {"clave", nullptr}});
  }
  ASSERT_GT(sin_argumentos.size(), 50u);

  marco::Aplicacion app;
  app.registrar_http();
  json informe;
  app.al_comando([&](marco::Llamada& l) {
    if (l.nombre == "casos") {
      l.respuesta.ok(casos);
    } else if (l.nombre == "informe") {
      informe = l.argumentos;
      l.respuesta.ok(nullptr);
      app.salir(0);
    } else {
      return atender_comando(l);
    }
    return true;
  });
  prueba_app::Vigia vigia(app, std::chrono::seconds(150));
  auto r = app.correr(pagina.config());
  vigia.parar();
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.valor(), 0) << "the page did not finish in time";
  ASSERT_FALSE(informe.contains("error")) << informe.dump();

  const json& resultados = informe.at("resultados");
  EXPECT_EQ(resultados.size(), casos.size() * 7);
  for (const auto& res : resultados) {
    const std::string op = res.at("op");
    const std::string clase = res.at("clase");
    const bool ok = res.at("ok");
    const std::string texto = res.value("texto", "");
    SCOPED_TRACE(op + " / " + (res.at("clave").is_null() ? std::string("(all)") : std::string(res.at("clave"))) +
                 " / " + clase + ": " + (ok ? "ok" : texto));
    if (sin_argumentos.count(op)) {
      EXPECT_EQ(texto, "Command " + op + " not found");
      continue;
    }
    const Operacion& o = *por_nombre.at(op);
    const std::string prefijo_op = "invalid args `";
    if (res.at("clave").is_null()) {
      // Arguments that are no object count as none at all.
      const Argumento* primero = nullptr;
      for (const auto& a : o.argumentos) {
        if (a.obligatorio && !primero) primero = &a;
      }
      if (primero) {
        EXPECT_EQ(texto, "invalid args `" + primero->clave + "` for command `" + op + "`: missing field `" +
                             primero->clave + "`");
      } else {
        EXPECT_EQ(texto.rfind(prefijo_op, 0), std::string::npos);
      }
      continue;
    }
    const std::string clave = res.at("clave");
    const Argumento& a =
        *std::find_if(o.argumentos.begin(), o.argumentos.end(), [&](const Argumento& x) { return x.clave == clave; });
    const std::string suyo = "invalid args `" + clave + "` for command `" + op + "`: ";
    if (clase == "ausente" || clase == "nulo") {
      if (a.obligatorio) {
        EXPECT_EQ(texto, suyo + "missing field `" + clave + "`");
      } else {
        EXPECT_EQ(texto.rfind(suyo, 0), std::string::npos);
      }
    } else if (del_tipo(a.tipo, clase)) {
      EXPECT_EQ(texto.rfind(suyo, 0), std::string::npos);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(texto.rfind(suyo + "invalid type: ", 0), 0u);
    }
  }

  EXPECT_EQ(
      informe.at("destino5"),
      "invalid args `destino` for command `marco:eventos|emitir_a`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(informe.at("hondo"), json({{"ok", false}, {"valor", "invalid message: nested deeper than 128 levels"}}));
}

}  // namespace
