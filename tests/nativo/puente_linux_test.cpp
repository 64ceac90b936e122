// The script bridge in real web views: tens of thousands of calls answered at once, later from
// other threads and with failures, answers held across idle gaps longer than the engine keeps its
// message context, and window commands whose effects follow the order of the calls.
// Needs a display (ctest runs under Xvfb); skipped without one.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "brotli_crudo.h"
#include "comandos.h"
#include "contexto.h"
#include "marco/aplicacion.h"
#include "shell_auxiliar.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using prueba_pagina::brotli_sin_comprimir;
using prueba_shell::CarpetaTemporal;
using prueba_shell::Entorno;

const char* const pagina_html =
    "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"app.js\"></script></head>"
    "<body></body></html>";

const char* const pagina_js = R"JS(
(async () => {
  const p = window.__puente;
  if (p.etiqueta !== "main") return;
  const fallos = [];
  const comprobar = (bien, texto) => { if (!bien && fallos.length < 20) fallos.push(texto); };
  // Characters that would end a string or a script if an answer were pasted in carelessly.
  const RARO = "ñ\u2028\u2029</script>\"'\\\n\u0000😀";
  let resueltas = 0;
  let rechazadas = 0;

  // Many calls in flight together: most answered at once, some later from another thread,
  // some refused with a text.
  for (let base = 0; base < 30000; base += 1000) {
    const lote = [];
    for (let i = base; i < base + 1000; i++) {
      if (i % 97 === 0) {
        lote.push(p.invocar("tarde", { n: i, ms: i % 400 }).then((v) => {
          comprobar(v && v.n === i, "tarde " + i);
          resueltas++;
        }));
      } else if (i % 13 === 0) {
        lote.push(p.invocar("falla", { n: i }).then(
          () => comprobar(false, "cumplida " + i),
          (e) => {
            comprobar(e === "fallo " + i + " " + RARO, "rechazo " + i + ": " + e);
            rechazadas++;
          }));
      } else {
        lote.push(p.invocar("eco", { n: i, s: RARO }).then((v) => {
          comprobar(v && v.n === i && v.s === RARO, "eco " + i);
          resueltas++;
        }));
      }
    }
    await Promise.all(lote);
  }

  // Idle gaps longer than ten seconds, each with an answer held across it.
  for (let vuelta = 1; vuelta <= 2; vuelta++) {
    const v = await p.invocar("tarde", { n: -vuelta, ms: 11000 });
    comprobar(v && v.n === -vuelta, "hueco " + vuelta);
    for (let i = 0; i < 500; i++) {
      const x = await p.invocar("eco", { n: i, s: RARO });
      comprobar(x && x.n === i && x.s === RARO, "tras el hueco " + vuelta + ": " + i);
      resueltas++;
    }
  }

  // Window commands sent back to back: the later call's effect is the one that lasts.
  for (let i = 0; i < 150; i++) {
    await Promise.all([p.invocar("ocultar_popup"), p.invocar("mostrar_popup", { enfocar: false })]);
    comprobar((await p.invocar("visible")) === true, "oculta tras ocultar y mostrar " + i);
    await Promise.all([p.invocar("mostrar_popup", { enfocar: false }), p.invocar("ocultar_popup")]);
    comprobar((await p.invocar("visible")) === false, "visible tras mostrar y ocultar " + i);
  }

  await p.invocar("informe", { resueltas, rechazadas, fallos });
})().catch((e) => window.__puente.invocar("informe", { error: String(e) }));
)JS";

// Whether the main window is shown, read from GTK on the UI thread.
bool principal_visible(const std::string& titulo) {
  bool visible = false;
  GList* ventanas = gtk_window_list_toplevels();
  for (GList* v = ventanas; v; v = v->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(v->data));
    if (t && titulo == t) visible = visible || gtk_widget_get_visible(GTK_WIDGET(v->data));
  }
  g_list_free(ventanas);
  return visible;
}

TEST(PuenteReal, DecenasDeMilesDeLlamadasSeResuelvenYLasVentanasSiguenElOrdenDeLasLlamadas) {
  CarpetaTemporal tmp;
  Entorno datos{"XDG_DATA_HOME", tmp / "datos"}, cache{"XDG_CACHE_HOME", tmp / "cache"},
      config{"XDG_CONFIG_HOME", tmp / "config"};
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";

  const std::string html = pagina_html, js = pagina_js;
  const auto html_br = brotli_sin_comprimir(html), js_br = brotli_sin_comprimir(js);
  marco::Configuracion cfg = crear_contexto(marco::ArchivosPagina(
      {{"/index.html", html_br.data(), html_br.size()}, {"/app.js", js_br.data(), js_br.size()}}, {}, {}));
  const std::string titulo = cfg.ventanas.at(0).titulo;

  marco::Aplicacion app;
  json informe;
  app.al_comando([&](marco::Llamada& l) {
    const json& a = l.argumentos;
    if (l.nombre == "eco") {
      l.respuesta.ok(a);
    } else if (l.nombre == "falla") {
      l.respuesta.fallo("fallo " + std::to_string(a.value("n", 0)) + " " + "ñ\u2028\u2029</script>\"'\\\n" +
                        std::string(1, '\0') + "😀");
    } else if (l.nombre == "tarde") {
      app.tareas().lanzar([r = l.respuesta, a] {
        std::this_thread::sleep_for(std::chrono::milliseconds(a.value("ms", 0)));
        r.ok(a);
      });
    } else if (l.nombre == "visible") {
      l.respuesta.ok(principal_visible(titulo));
    } else if (l.nombre == "informe") {
      informe = a;
      l.respuesta.ok(nullptr);
      app.salir(0);
    } else {
      return atender_comando(l);
    }
    return true;
  });

  std::atomic<bool> terminado{false};
  std::thread vigia([&] {
    const auto fin = std::chrono::steady_clock::now() + 150s;
    while (!terminado && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(100ms);
    if (!terminado) app.salir(99);
  });
  auto r = app.correr(std::move(cfg));
  terminado = true;
  vigia.join();

  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.valor(), 0) << "the page did not finish in time";
  ASSERT_FALSE(informe.contains("error")) << informe.dump();
  EXPECT_EQ(informe.value("fallos", json::array()), json::array()) << informe.dump();
  // 30,000 calls less the refused ones, plus 1,000 after the gaps.
  EXPECT_EQ(informe.value("rechazadas", 0), 2284);
  EXPECT_EQ(informe.value("resueltas", 0), 30000 - 2284 + 1000);
}

}  // namespace
