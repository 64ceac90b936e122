// What each page request and each page call costs: the page's files are decoded anew on every
// request, and every service call of the page is looked up in the permission set.
#include <benchmark/benchmark.h>

#include "marco/archivos_pagina.h"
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

}  // namespace

BENCHMARK_MAIN();
