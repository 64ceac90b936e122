// What a page sends is untrusted: every operation a page may call, with each of its arguments
// missing, null, a number, a text, an array, an object or a huge text (and with arguments that
// are no object at all), is answered through the real bridge, a wrong kind with the framework's
// text for it, and the program goes on. So is every message the native side cannot read: nested
// far deeper than any page needs, over the size bound, no JSON, or holding half of a UTF-16 pair
// wherever a string can stand.
// Needs a display (ctest runs under Xvfb); skipped without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "app_con_pagina.h"
#include "comandos.h"
#include "marco/entrada_pagina.h"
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
    'honda:1\n{"cmd":"marco:eventos|emitir","args":{"evento":"e","payload":' +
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
  ASSERT_NO_FATAL_FAILURE(prueba_app::correr_hasta_informe(
      app, pagina.config(), std::chrono::seconds(150),
      [&](marco::Llamada& l) {
        if (l.nombre != "casos") return atender_comando(l);
        l.respuesta.ok(casos);
        return true;
      },
      informe));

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

const char* const pagina_ilegible_js = R"JS(
(async () => {
  const p = window.__puente;
  if (p.etiqueta !== "main") return;
  const ORIGEN = "@ORIGEN@";
  const TAMANO = @TAMANO@;
  const CUERPO_HTTP = @CUERPO_HTTP@;
  const dormir = (ms) => new Promise((r) => setTimeout(r, ms));
  // Settled within `ms`, or not at all.
  const aTiempo = (promesa, ms) =>
    Promise.race([
      promesa.then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: String(e && e.message ? e.message : e) })),
      dormir(ms).then(() => ({ ok: null })),
    ]);

  const oidos = [];
  await p.escuchar("ev", (e) => oidos.push(e.payload));

  const resultados = [];
  let n = 0;
  // Within a second; a message of megabytes, which takes longer to copy and read on a busy
  // machine, has half a minute.
  const probar = async (caso, llamada, ms = 1000) => {
    const r = await aTiempo(llamada(), ms);
    // The page's next call is served as usual.
    const siguiente = await aTiempo(p.invocar("eco", { n: ++n }), 1000);
    resultados.push({ caso, ok: r.ok, v: r.v, siguiente: siguiente.ok && siguiente.v.n === n });
  };

  for (const [mitad, S] of [["alta", "\uD800"], ["baja", "\uDC00"]]) {
    const x = (caso) => caso + " (" + mitad + ")";
    await probar(x("nombre de la orden"), () => p.invocar("eco" + S, {}));
    await probar(x("clave de un argumento"), () => p.invocar("eco", { ["k" + S]: 1 }));
    await probar(x("valor de un argumento"), () => p.invocar("eco", { t: "a" + S + "b" }));
    await probar(x("nombre de un evento"), () => p.emitir("ev" + S, 1));
    await probar(x("carga de un evento"), () => p.emitir("ev", { t: "a" + S }));
    await probar(x("url"), () => p.pedir(ORIGEN + "/x" + S));
    await probar(x("nombre de una cabecera"), () => p.pedir(ORIGEN + "/x", { headers: { ["X-A" + S]: "v" } }));
    await probar(x("valor de una cabecera"), () => p.pedir(ORIGEN + "/x", { headers: { "X-A": "v" + S } }));
    await probar(x("cuerpo de texto"), () => p.pedir(ORIGEN + "/x", { method: "POST", body: "a" + S }));
  }

  // Messages posted as the bridge would post them: an id, a line end, the call.
  const crudo = (id, texto) =>
    new Promise((resolver) => {
      const antes = p.__resolver;
      p.__resolver = (i, ok, v) => {
        if (i !== id) return antes(i, ok, v);
        p.__resolver = antes;
        resolver(ok ? v : Promise.reject(v));
      };
      window.webkit.messageHandlers.puente.postMessage(id + "\n" + texto);
    });
  const relleno = (id, total) => {
    const cabeza = '{"cmd":"nada","args":{"r":"';
    const cola = '"}}';
    return cabeza + "x".repeat(total - id.length - 1 - cabeza.length - cola.length) + cola;
  };
  const MEGAS = 30000;
  await probar("justo sobre el limite", () => crudo("t:1", relleno("t:1", TAMANO + 1)), MEGAS);
  await probar("justo en el limite", () => crudo("t:2", relleno("t:2", TAMANO)), MEGAS);
  // Through the bridge, one that long never leaves the page.
  await probar("sobre el limite, por el puente", () => p.invocar("nada", { r: "x".repeat(TAMANO) }), MEGAS);
  await probar("no es JSON", () => crudo("t:3", '{"cmd":"nada",'));
  await probar("otro id dentro", () => crudo("t:4", '{"id":"t:5","cmd":"eco","args":{"n":4}}'));
  // The largest message the page has reason to send: a request with a body as long as the
  // facility takes an answer's.
  const grande = btoa("x".repeat(CUERPO_HTTP));
  await probar("cuerpo HTTP en el limite de la facilidad", () =>
    p.__llamar("marco:http|iniciar", { metodo: "POST", url: ORIGEN + "/x", cuerpo_b64: grande }).then((r) =>
      p.__llamar("marco:http|cancelar", { id: r.id }).then(() => "iniciada")), MEGAS);

  // Nothing of the refused events reached a listener.
  await p.emitir("ev", "fin");
  for (let i = 0; i < 50 && !oidos.includes("fin"); i++) await dormir(20);
  await p.invocar("informe", { resultados, oidos });
})().catch((e) => window.__puente.invocar("informe", { error: String(e) }));
)JS";

TEST(PuenteArgumentos, TodoMensajeConIdSeContestaAunqueNoSePuedaLeer) {
  prueba_app::CarpetasDePrueba carpetas;
  if (!prueba_app::hay_pantalla()) GTEST_SKIP() << "no display";
  // No server listens there: every request that should be refused is refused before it goes out.
  const std::string origen = "http://127.0.0.1:9";
  std::string js = pagina_ilegible_js;
  const auto poner = [&js](const std::string& marca, const std::string& valor) {
    js.replace(js.find(marca), marca.size(), valor);
  };
  poner("@ORIGEN@", origen);
  poner("@TAMANO@", std::to_string(marco::tamano_maximo_mensaje));
  poner("@CUERPO_HTTP@", std::to_string(prueba_app::PaginaDePrueba("").config().limite_cuerpo_http));
  prueba_app::PaginaDePrueba pagina(js, origen);

  marco::Aplicacion app;
  app.registrar_http();
  json informe;
  ASSERT_NO_FATAL_FAILURE(prueba_app::correr_hasta_informe(
      app, pagina.config(), std::chrono::seconds(120),
      [](marco::Llamada& l) {
        if (l.nombre == "eco") {
          l.respuesta.ok(l.argumentos);
        } else if (l.nombre == "nada") {
          l.respuesta.ok(nullptr);
        } else {
          return false;
        }
        return true;
      },
      informe));

  const std::string mitad_de_par = "invalid message: a string holds a lone UTF-16 surrogate";
  std::map<std::string, std::pair<bool, json>> esperado;
  for (const std::string mitad : {"alta", "baja"}) {
    const auto x = [&](const std::string& caso) { return caso + " (" + mitad + ")"; };
    for (const char* caso :
         {"nombre de la orden", "clave de un argumento", "valor de un argumento", "nombre de un evento",
          "carga de un evento", "nombre de una cabecera", "valor de una cabecera"}) {
      esperado[x(caso)] = {false, mitad_de_par};
    }
    esperado[x("url")] = {false, "Invalid URL: a lone UTF-16 surrogate"};
    esperado[x("cuerpo de texto")] = {false, "Invalid body: a lone UTF-16 surrogate"};
  }
  esperado["justo sobre el limite"] = {
      false, "invalid message: larger than " + std::to_string(marco::tamano_maximo_mensaje) + " bytes"};
  esperado["justo en el limite"] = {true, nullptr};
  esperado["sobre el limite, por el puente"] = esperado["justo sobre el limite"];
  esperado["no es JSON"] = {false, "invalid message: not JSON"};
  esperado["otro id dentro"] = {true, {{"n", 4}}};
  esperado["cuerpo HTTP en el limite de la facilidad"] = {true, "iniciada"};

  const json& resultados = informe.at("resultados");
  EXPECT_EQ(resultados.size(), esperado.size());
  for (const auto& res : resultados) {
    const std::string caso = res.at("caso");
    SCOPED_TRACE(caso + ": " + res.dump());
    ASSERT_EQ(esperado.count(caso), 1u);
    const auto& [ok, valor] = esperado.at(caso);
    EXPECT_EQ(res.at("ok"), ok) << "null: no answer in time";
    EXPECT_EQ(res.value("v", json()), valor);
    EXPECT_TRUE(res.at("siguiente")) << "the next call was not answered";
  }
  EXPECT_EQ(informe.at("oidos"), json::array({"fin"}));
}

}  // namespace
