// What each page request and each page call costs: the page's files are decoded anew on every
// request, every service call of the page is looked up in the permission set, and a page may hold
// many requests of the HTTP facility at once.
#include <benchmark/benchmark.h>

#include "marco/archivos_pagina.h"
#include "marco/http.h"
#include "marco/permisos.h"

namespace {

const std::string kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src puente: http://puente.localhost https://localhost:47443";

void servir(benchmark::State& estado, const char* url) {
  const auto archivos = marco::archivos_incrustados();
  for (auto _ : estado) {
    auto r = marco::servir_pagina(archivos, url, "didurodo://local", kCsp);
    benchmark::DoNotOptimize(r.cuerpo.data());
  }
}
BENCHMARK_CAPTURE(servir, documento, "didurodo://local/index.html");
BENCHMARK_CAPTURE(servir, script, "didurodo://local/app.js");
BENCHMARK_CAPTURE(servir, hoja_de_estilo, "didurodo://local/app.css");

void consultar_permiso(benchmark::State& estado) {
  const auto permisos = marco::permisos_pantalla("https://localhost:47443");
  for (auto _ : estado) {
    const marco::AmbitoUrl* ambito = nullptr;
    auto r = marco::comprobar_llamada(permisos, "marco:http|enviar", "popup", true, &ambito);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(consultar_permiso);

void ambito_url(benchmark::State& estado) {
  const auto permisos = marco::permisos_pantalla("https://localhost:47443");
  const marco::AmbitoUrl* ambito = nullptr;
  marco::comprobar_llamada(permisos, "marco:http|iniciar", "main", true, &ambito);
  for (auto _ : estado) {
    benchmark::DoNotOptimize(
        marco::url_admitida(*ambito, "https://localhost:47443/api/fichaje/pantalla/espera?tengo=a%2Cb"));
  }
}
BENCHMARK(ambito_url);

// Starting N requests that are never sent, one after another, so that N are held at the end:
// what one start costs should not grow with how many the facility already holds.
void iniciar_con_retenidas(benchmark::State& estado) {
  const auto permisos = marco::permisos_pantalla("https://localhost:47443");
  const marco::AmbitoUrl* ambito = nullptr;
  marco::comprobar_llamada(permisos, "marco:http|iniciar", "main", true, &ambito);
  const nlohmann::json args = {{"url", "https://localhost:47443/api/fichaje/pantalla/latido"}};
  const auto n = estado.range(0);
  for (auto _ : estado) {
    // Setting the facility up and closing it are not part of it.
    estado.PauseTiming();
    auto http = std::make_unique<marco::ServicioHttp>("", 1 << 20);
    estado.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) {
      http->atender(
          "iniciar", args, *ambito, [](marco::Resultado<nlohmann::json>) {}, "carga");
    }
    estado.PauseTiming();
    http.reset();
    estado.ResumeTiming();
  }
  estado.counters["por_inicio"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(iniciar_con_retenidas)
    ->Arg(2000)
    ->Arg(8000)
    ->Arg(20000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
