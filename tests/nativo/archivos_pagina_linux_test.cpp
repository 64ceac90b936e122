#include "marco/archivos_pagina.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brotli_crudo.h"
#include "contexto.h"
#include "marco/plataforma.h"
#include "marco/textos.h"

#if __has_include(<openssl/evp.h>)
#include <openssl/evp.h>
#define CON_OPENSSL 1
#endif

namespace marco {
namespace {

const std::string origen = "didurodo://local";
const std::string politica =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src https://localhost:47443";

std::string leer(const std::string& ruta) {
  std::ifstream entrada(ruta, std::ios::binary);
  EXPECT_TRUE(entrada) << ruta;
  return std::string((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());
}

std::string archivo_construido(const std::string& nombre) { return leer(std::string(DIR_GENERADO) + "/ui/" + nombre); }

std::string texto(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string cabecera(const RespuestaPagina& respuesta, const std::string& nombre) {
  for (const auto& [clave, valor] : respuesta.cabeceras) {
    if (clave == nombre) return valor;
  }
  return "<ninguna>";
}

using prueba_pagina::brotli_sin_comprimir;

TEST(ArchivosPagina, LaTablaDaLosArchivosConstruidos) {
  const ArchivosPagina archivos = archivos_incrustados();
  std::vector<std::string> claves;
  for (const EntradaPagina& entrada : archivos.entradas()) claves.emplace_back(entrada.clave);
  EXPECT_EQ(claves, (std::vector<std::string>{"/index.html", "/app.js", "/app.css"}));

  for (const std::string nombre : {"index.html", "app.js", "app.css"}) {
    const auto bytes = archivos.obtener("/" + nombre);
    ASSERT_TRUE(bytes) << nombre;
    EXPECT_EQ(texto(*bytes), archivo_construido(nombre)) << nombre;
    // Every call decodes anew into a buffer of its own.
    const auto otra = archivos.obtener("/" + nombre);
    ASSERT_TRUE(otra);
    EXPECT_EQ(*otra, *bytes);
    EXPECT_NE(otra->data(), bytes->data());
  }
  EXPECT_FALSE(archivos.obtener("/App.js"));
  EXPECT_FALSE(archivos.obtener("app.js"));
  EXPECT_FALSE(archivos.obtener("/icons/32x32.png"));
}

TEST(ArchivosPagina, ElScriptConstruidoLlevaElOrigenDelServicio) {
  const std::string script = archivo_construido("app.js");
  EXPECT_EQ(script.find("@ORIGEN_SERVICIO@"), std::string::npos);
}

TEST(ArchivosPagina, ElDigestEsElDelScriptConFinesDeLineaLf) {
#ifdef CON_OPENSSL
  std::string script = archivo_construido("app.js");
  std::string lf;
  for (size_t i = 0; i < script.size(); ++i) {
    if (!(script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n')) lf.push_back(script[i]);
  }
  unsigned char resumen[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  ASSERT_EQ(EVP_Digest(lf.data(), lf.size(), resumen, &largo, EVP_sha256(), nullptr), 1);
  unsigned char base64[64];
  const int largo64 = EVP_EncodeBlock(base64, resumen, static_cast<int>(largo));
  const std::string esperado = "'sha256-" + std::string(reinterpret_cast<char*>(base64), largo64) + "'";
  ASSERT_EQ(esperado.size(), 53u);

  const ArchivosPagina archivos = archivos_incrustados();
  EXPECT_EQ(archivos.digests("/index.html"), std::vector<std::string>{esperado});
#else
  GTEST_SKIP() << "sin OpenSSL en esta construcción";
#endif
}

struct CasoServir {
  std::string url;
  std::string servido;  // the build's file that must come back
  std::string tipo;
};

TEST(ArchivosPagina, ServirUnaPeticion) {
  const ArchivosPagina archivos = archivos_incrustados();
  const std::vector<CasoServir> casos = {
      {"didurodo://local", "index.html", "text/html"},
      {"didurodo://local/", "index.html", "text/html"},
      {"didurodo://local/index.html", "index.html", "text/html"},
      {"didurodo://local/index.html?v=1", "index.html", "text/html"},
      {"didurodo://local/index.html#arriba", "index.html", "text/html"},
      {"didurodo://local/index.html/", "index.html", "text/html"},
      {"didurodo://local/?x=/app.js", "index.html", "text/html"},
      {"didurodo://local/#/app.js", "index.html", "text/html"},
      {"didurodo://local/index", "index.html", "text/html"},
      {"didurodo://local/app.js", "app.js", "text/javascript"},
      {"didurodo://local/app.js/", "app.js", "text/javascript"},
      {"didurodo://local/app.css?v=2#f", "app.css", "text/css"},
      {"didurodo://local/app.js#final", "app.js", "text/javascript"},
      {"didurodo://local//app.css", "app.css", "text/css"},
      {"didurodo://local/\\app.js", "app.js", "text/javascript"},
      {"didurodo://local/%5Capp.css", "app.css", "text/css"},
      {"didurodo://local/app%2Ejs", "app.js", "text/javascript"},
      {"didurodo://local/%61pp.css", "app.css", "text/css"},
      {"didurodo://local/app.js%3Fx", "index.html", "text/html"},
      {"didurodo://local/App.js", "index.html", "text/html"},
      {"didurodo://local/icons/32x32.png", "index.html", "text/html"},
      {"didurodo://local/%FF%FE.js", "index.html", "text/html"},
      {"didurodo://local/%zz", "index.html", "text/html"},
  };
  for (const CasoServir& caso : casos) {
    SCOPED_TRACE(caso.url);
    const RespuestaPagina respuesta = servir_pagina(archivos, caso.url, origen, politica);
    EXPECT_EQ(respuesta.estado, 200);
    EXPECT_EQ(respuesta.tipo, caso.tipo);
    EXPECT_EQ(texto(respuesta.cuerpo), archivo_construido(caso.servido));
    EXPECT_EQ(cabecera(respuesta, "Access-Control-Allow-Origin"), origen);
    if (caso.servido == "index.html") {
      EXPECT_NE(cabecera(respuesta, "Content-Security-Policy"), "<ninguna>");
    } else {
      EXPECT_EQ(cabecera(respuesta, "Content-Security-Policy"), "<ninguna>");
    }
  }
}

TEST(ArchivosPagina, LaPoliticaDelDocumentoAdmiteSuScript) {
  const ArchivosPagina archivos = archivos_incrustados();
  const std::string digest = archivos.digests("/index.html").at(0);
  const RespuestaPagina respuesta = servir_pagina(archivos, "didurodo://local/index.html", origen, politica);
  EXPECT_EQ(cabecera(respuesta, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' " + digest +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                "connect-src https://localhost:47443");
}

// The policy a window's page receives, served as the framework serves it, from the program's
// own configuration: the bridge needs no connection source, so the page may connect to the
// service and nowhere else.
TEST(ArchivosPagina, LaPaginaRecibeLaPoliticaDelPrograma) {
  const Configuracion config = crear_contexto(archivos_incrustados());
  const std::string local = plataforma::crear_motor(config)->origen_local();
  const RespuestaPagina respuesta = servir_pagina(config.archivos, local + "/index.html", local, config.seguridad.csp);

  std::map<std::string, std::vector<std::string>> directivas;
  std::istringstream politica(cabecera(respuesta, "Content-Security-Policy"));
  for (std::string directiva; std::getline(politica, directiva, ';');) {
    std::istringstream partes(directiva);
    std::string nombre;
    partes >> nombre;
    auto& fuentes = directivas[nombre];
    for (std::string fuente; partes >> fuente;) fuentes.push_back(fuente);
  }
  const std::string servicio = textos::origen_servicio;
  const std::map<std::string, std::vector<std::string>> esperadas = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", config.archivos.digests("/index.html").at(0)}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:"}},
      {"connect-src", {servicio}},
  };
  EXPECT_EQ(directivas, esperadas);
  // The same origin as the page's own address of the service.
  EXPECT_NE(archivo_construido("app.js").find("\"" + servicio + "/api/fichaje/pantalla\""), std::string::npos);
}

TEST(ArchivosPagina, CompletarPoliticasDistintas) {
  const auto doc = brotli_sin_comprimir("<p>doc</p>");
  const ArchivosPagina con_doc({{"/index.html", doc.data(), doc.size()}}, {"'sha256-D'"}, {});
  struct Caso {
    std::string configurada, servida;
  };
  const std::vector<Caso> casos = {
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-D'"},
      {"script-src https://x; img-src data:", "script-src 'self' https://x 'sha256-D'; img-src data:"},
      {"  script-src   'SELF'  ;; img-src data: ;", "script-src 'SELF' 'sha256-D'; img-src data:"},
      {"script-src 'self' 'sha256-D'", "script-src 'self' 'sha256-D'"},
      {"", "script-src 'self' 'sha256-D'"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.configurada);
    const RespuestaPagina respuesta = servir_pagina(con_doc, "didurodo://local/", origen, caso.configurada);
    EXPECT_EQ(cabecera(respuesta, "Content-Security-Policy"), caso.servida);
  }
}

TEST(ArchivosPagina, TablaHechaAMano) {
  const auto doc = brotli_sin_comprimir("<p>doc \xFF\xC3 fin</p>");
  const auto sub = brotli_sin_comprimir("<p>sub</p>");
  const auto cafe = brotli_sin_comprimir("cafe();");
  const auto raro = brotli_sin_comprimir("raro();");
  const auto css = brotli_sin_comprimir("p{}");
  std::vector<uint8_t> cortado(css.begin(), css.end() - 1);
  std::vector<uint8_t> con_sobras = css;
  con_sobras.push_back(0x00);
  const std::vector<uint8_t> basura = {0x1b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

  const ArchivosPagina archivos(
      {
          {"/index.html", doc.data(), doc.size()},
          {"/app.js", basura.data(), basura.size()},
          {"/app.css", css.data(), css.size()},
          {"/cortado.css", cortado.data(), cortado.size()},
          {"/sobras.css", con_sobras.data(), con_sobras.size()},
          {"/sub/index.html", sub.data(), sub.size()},
          {"/caf\xC3\xA9.js", cafe.data(), cafe.size()},
          {"/\xEF\xBF\xBD.js", raro.data(), raro.size()},
      },
      {"'sha256-A'"}, {{"/sub/index.html", {"'sha256-B'"}}});

  EXPECT_EQ(texto(*archivos.obtener("/app.css")), "p{}");
  EXPECT_FALSE(archivos.obtener("/app.js"));
  EXPECT_FALSE(archivos.obtener("/cortado.css"));
  EXPECT_FALSE(archivos.obtener("/sobras.css"));
  EXPECT_EQ(archivos.digests("/index.html"), std::vector<std::string>{"'sha256-A'"});
  EXPECT_EQ(archivos.digests("/sub/index.html"), (std::vector<std::string>{"'sha256-A'", "'sha256-B'"}));

  const std::string documento = "<p>doc \xEF\xBF\xBD\xEF\xBF\xBD fin</p>";
  struct Caso {
    std::string url, cuerpo, tipo, script_src;
  };
  const std::vector<Caso> casos = {
      {"didurodo://local/", documento, "text/html", "script-src 'self' 'sha256-A'"},
      {"didurodo://local/app.js", documento, "text/html", "script-src 'self' 'sha256-A'"},
      {"didurodo://local/cortado.css", documento, "text/html", "script-src 'self' 'sha256-A'"},
      {"didurodo://local/sub", "<p>sub</p>", "text/html", "script-src 'self' 'sha256-A' 'sha256-B'"},
      {"didurodo://local/sub/", "<p>sub</p>", "text/html", "script-src 'self' 'sha256-A' 'sha256-B'"},
      {"didurodo://local/sub\\index", "<p>sub</p>", "text/html", "script-src 'self' 'sha256-A' 'sha256-B'"},
      {"didurodo://local/caf%C3%A9.js", "cafe();", "text/javascript", ""},
      {"didurodo://local/%FF.js", "raro();", "text/javascript", ""},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.url);
    const RespuestaPagina respuesta = servir_pagina(archivos, caso.url, origen, "script-src 'self'");
    EXPECT_EQ(respuesta.estado, 200);
    EXPECT_EQ(texto(respuesta.cuerpo), caso.cuerpo);
    EXPECT_EQ(respuesta.tipo, caso.tipo);
    EXPECT_EQ(cabecera(respuesta, "Content-Security-Policy"), caso.script_src.empty() ? "<ninguna>" : caso.script_src);
  }
}

TEST(ArchivosPagina, SinDocumentoLegibleResponde500) {
  const auto css = brotli_sin_comprimir("p{}");
  const std::vector<uint8_t> basura = {0x1b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const ArchivosPagina archivos({{"/index.html", basura.data(), basura.size()}, {"/app.css", css.data(), css.size()}},
                                {"'sha256-A'"}, {});

  for (const std::string url : {"didurodo://local/", "didurodo://local/index.html", "didurodo://local/nada.png"}) {
    SCOPED_TRACE(url);
    const RespuestaPagina respuesta = servir_pagina(archivos, url, origen, politica);
    EXPECT_EQ(respuesta.estado, 500);
    EXPECT_EQ(respuesta.tipo, "text/plain");
    EXPECT_FALSE(respuesta.cuerpo.empty());
    EXPECT_EQ(cabecera(respuesta, "Content-Security-Policy"), "<ninguna>");
  }
  const RespuestaPagina estilo = servir_pagina(archivos, "didurodo://local/app.css", origen, politica);
  EXPECT_EQ(estilo.estado, 200);
  EXPECT_EQ(texto(estilo.cuerpo), "p{}");

  EXPECT_EQ(servir_pagina(ArchivosPagina(), "didurodo://local/", origen, politica).estado, 500);
}

}  // namespace
}  // namespace marco
