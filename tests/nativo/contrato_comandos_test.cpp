// The command dispatcher and the device-token rules that every backend must keep alike: the same
// cases run on Linux and on Windows, through atender_comando and the backend's own data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "comandos.h"
#include "llamar_comando.h"
#include "marco/plataforma.h"

namespace {

using nlohmann::json;

using Resultado = ResultadoLlamada;

std::filesystem::path como_ruta(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

class ContratoComandos : public ::testing::Test {
 protected:
  void SetUp() override {
    auto datos = plataforma::carpeta_datos_usuario();
    ASSERT_TRUE(datos) << "this system names no per-user data folder";
    // A folder of this test's own in the real data folder: never the program's, and never that
    // of another run of the same test at the same time.
    std::random_device azar;
    marco::Configuracion cfg;
    cfg.identificador = "prueba.contrato." + std::to_string(azar()) + "." +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    cfg.nombre_producto = "Orvane Verurav Didurodo";
    app_.usar_configuracion(cfg);
    carpeta_ = plataforma::unir_ruta(*datos, cfg.identificador);
    ASSERT_FALSE(plataforma::existe(carpeta_));
  }

  void TearDown() override {
    if (carpeta_.empty()) return;
    std::error_code e;
    std::filesystem::remove_all(como_ruta(carpeta_), e);
    EXPECT_FALSE(plataforma::existe(carpeta_)) << e.message();
  }

  Resultado llamar(const std::string& nombre, json args = json::object(),
                   std::optional<std::vector<uint8_t>> bytes = std::nullopt) {
    return llamar_comando(app_, nombre, std::move(args), std::move(bytes));
  }

  std::string archivo() const { return plataforma::unir_ruta(carpeta_, "pantalla.token"); }

  std::optional<std::string> bytes_del_archivo() const {
    auto b = plataforma::leer_archivo(archivo());
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
  }

  // What the file holds once unprotected, where the backend protects it.
  std::optional<std::string> token_guardado() const {
    auto b = plataforma::leer_archivo(archivo());
    if (!b) return std::nullopt;
    if (auto claros = plataforma::desproteger(*b)) *b = std::move(*claros);
    return std::string(b->begin(), b->end());
  }

  void escribir_plano(const std::string& contenido) {
    ASSERT_TRUE(plataforma::crear_carpetas(carpeta_).ok());
    ASSERT_TRUE(plataforma::escribir_archivo(archivo(), {contenido.begin(), contenido.end()}).ok());
  }

  marco::Aplicacion app_;
  std::string carpeta_;
};

TEST_F(ContratoComandos, GuardarRecortaElEspacioDeLosExtremosYLeerLoDevuelve) {
  struct Caso {
    std::string dado, guardado;
  } casos[] = {
      {"  tok-1 \t\r\n", "tok-1"},
      {"\t\n\v\f\r tok-2", "tok-2"},
      {"a b\tc", "a b\tc"},                                    // inside stays
      {"\u3000\u00a0tok-3\u2028\u2029\u202f\u205f", "tok-3"},  // ideographic, no-break, separators
      {"\u0085\u1680\u2000\u200atok-4\u200a", "tok-4"},
      {"\u00a0 a \u3000 b\r\n", "a \u3000 b"},
      {"\u200btok-5\u200b", "\u200btok-5\u200b"},  // zero-width space is no white space
      {"\ufefftok-6", "\ufefftok-6"},              // nor is the byte-order mark
      {"ñandú €", "ñandú €"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.dado);
    auto r = llamar("guardar_token", {{"token", c.dado}});
    ASSERT_TRUE(r.atendido && r.respondido && r.ok) << r.texto;
    EXPECT_EQ(r.texto, "null");
    // Exactly the trimmed text: no line end, no byte-order mark added.
    EXPECT_EQ(token_guardado(), c.guardado);
    auto l = llamar("leer_token");
    EXPECT_TRUE(l.ok);
    EXPECT_EQ(l.texto, json(c.guardado).dump(-1, ' ', true));
  }
}

TEST_F(ContratoComandos, GuardarSinTokenBorraElArchivoYRespondeNull) {
  const json casos[] = {
      {{"token", " \t\r\n\u3000\u00a0"}},
      {{"token", ""}},
      {{"token", nullptr}},
      json::object(),
      {{"otra", "x"}},
      json::array({"tok"}),
      json("tok"),
      json(5),
      json(nullptr),
  };
  for (const auto& args : casos) {
    SCOPED_TRACE(args.dump());
    ASSERT_TRUE(llamar("guardar_token", {{"token", "viejo"}}).ok);
    ASSERT_TRUE(plataforma::existe(archivo()));
    auto r = llamar("guardar_token", args);
    EXPECT_TRUE(r.atendido && r.respondido && r.ok) << r.texto;
    EXPECT_EQ(r.texto, "null");
    EXPECT_FALSE(plataforma::existe(archivo()));
    EXPECT_EQ(llamar("leer_token").texto, "null");
    // Nothing left to delete: still fine.
    r = llamar("guardar_token", args);
    EXPECT_TRUE(r.ok) << r.texto;
    EXPECT_EQ(r.texto, "null");
  }
}

TEST_F(ContratoComandos, GuardarRechazaTokenMalformadoSinTocarElArchivo) {
  struct Caso {
    json token;
    std::string descripcion;
  } casos[] = {
      {5, "integer `5`"},
      {-3, "integer `-3`"},
      {1.5, "floating point `1.5`"},
      {json::parse("2.0"), "floating point `2.0`"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {json::array({"a"}), "sequence"},
      {json::object({{"a", 1}}), "map"},
  };
  ASSERT_TRUE(llamar("guardar_token", {{"token", "viejo"}}).ok);
  const auto antes = bytes_del_archivo();
  ASSERT_TRUE(antes);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    auto r = llamar("guardar_token", {{"token", c.token}});
    EXPECT_TRUE(r.atendido && r.respondido);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.texto, "invalid args `token` for command `guardar_token`: invalid type: " + c.descripcion +
                           ", expected a string");
    EXPECT_EQ(bytes_del_archivo(), antes);
  }
  // Raw bytes in place of arguments, even with a good token beside them.
  for (const auto& bytes : {std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{}}) {
    auto r = llamar("guardar_token", {{"token", "nuevo"}}, bytes);
    EXPECT_TRUE(r.atendido && r.respondido);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.texto, "command guardar_token expected a value for key token but the IPC call used a bytes payload");
    EXPECT_EQ(bytes_del_archivo(), antes);
  }
  EXPECT_EQ(llamar("leer_token").texto, "\"viejo\"");
}

TEST_F(ContratoComandos, GuardarMalformadoNoCreaLaCarpeta) {
  EXPECT_FALSE(llamar("guardar_token", {{"token", 5}}).ok);
  EXPECT_FALSE(llamar("guardar_token", {{"token", "x"}}, std::vector<uint8_t>{1}).ok);
  EXPECT_FALSE(plataforma::existe(carpeta_));
}

TEST_F(ContratoComandos, LeerAceptaTextoPlanoYRechazaLoQueNoEsToken) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> contenido;
    json respuesta;
  } casos[] = {
      {"sin archivo", std::nullopt, nullptr},
      {"vacio", "", nullptr},
      {"solo espacios", " \t\r\n", nullptr},
      {"espacios unicode", "  \r\n\t\xe3\x80\x80\xc2\xa0", nullptr},
      {"con espacios", "\r\n  tok abc \n", "tok abc"},
      {"plano con fin de linea", "  plano \r\n", "plano"},
      {"marca de orden de bytes", "\xef\xbb\xbftok", "\ufefftok"},
      {"marca y fin de linea", "\xef\xbb\xbftok\n", "\ufefftok"},
      {"utf8 invalido", "tok\xff", nullptr},
      {"utf16", std::string("\xff\xfe\x00\x01", 4), nullptr},
      {"forma larga", "tok\xc0\xaf", nullptr},
      {"sustituto", "tok\xed\xa0\x80", nullptr},
      {"truncado", "tok\xe2\x82", nullptr},
      // Nothing larger than 64 KiB is a token: it is not read in at all.
      {"64 KiB", std::string(64 << 10, 'k'), std::string(64 << 10, 'k')},
      {"un byte mas de 64 KiB", std::string((64 << 10) + 1, 'k'), nullptr},
      {"3 MiB", std::string(3 << 20, 'k'), nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    plataforma::borrar_archivo(archivo());
    if (c.contenido) escribir_plano(*c.contenido);
    auto r = llamar("leer_token");
    EXPECT_TRUE(r.atendido && r.respondido && r.ok);
    EXPECT_EQ(r.texto, c.respuesta.dump(-1, ' ', true));
  }
  // A folder at the token's path is no token either.
  plataforma::borrar_archivo(archivo());
  ASSERT_TRUE(plataforma::crear_carpetas(archivo()).ok());
  EXPECT_EQ(llamar("leer_token").texto, "null");
}

TEST_F(ContratoComandos, GuardarRechazaUnTokenQueNoSePodriaLeer) {
  ASSERT_TRUE(llamar("guardar_token", {{"token", "viejo"}}).ok);
  const auto antes = bytes_del_archivo();
  auto r = llamar("guardar_token", {{"token", std::string((64 << 10) + 1, 'k')}});
  EXPECT_TRUE(r.atendido && r.respondido);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.texto, plataforma::texto_archivo_demasiado_grande());
  EXPECT_EQ(bytes_del_archivo(), antes);
  EXPECT_EQ(llamar("leer_token").texto, "\"viejo\"");
  // Well below the limit, protected or not, it is stored and read back.
  const std::string grande(32 << 10, 'g');
  ASSERT_TRUE(llamar("guardar_token", {{"token", grande}}).ok);
  EXPECT_EQ(llamar("leer_token").texto, json(grande).dump());
}

TEST_F(ContratoComandos, LeerCreaLaCarpetaEIgnoraArgumentos) {
  auto r = llamar("leer_token", {{"token", 5}});
  EXPECT_TRUE(r.atendido && r.respondido && r.ok);
  EXPECT_EQ(r.texto, "null");
  EXPECT_TRUE(std::filesystem::is_directory(como_ruta(carpeta_)));
  EXPECT_FALSE(plataforma::existe(archivo()));

  ASSERT_TRUE(llamar("guardar_token", {{"token", "tok"}}).ok);
  EXPECT_EQ(llamar("leer_token", json::array({1, 2})).texto, "\"tok\"");
  EXPECT_EQ(llamar("leer_token", json("x")).texto, "\"tok\"");
  EXPECT_EQ(llamar("leer_token", {}, std::vector<uint8_t>{9}).texto, "\"tok\"");
}

TEST_F(ContratoComandos, NombresQueNoSonExactamenteLosCincoNoSeAtienden) {
  for (const char* nombre : {"Leer_token", "leer_token ", " leer_token", "GUARDAR_TOKEN", "guardar_token ",
                             "mostrar_Popup", "ocultar_popup\n", "mostrar_principal2", "", "leer"}) {
    SCOPED_TRACE(nombre);
    auto r = llamar(nombre, {{"token", "x"}});
    EXPECT_FALSE(r.atendido);
    EXPECT_FALSE(r.respondido);
  }
  EXPECT_FALSE(plataforma::existe(carpeta_));
}

TEST_F(ContratoComandos, ComandosDeVentanaSinVentanaPrincipal) {
  auto r = llamar("mostrar_popup", {{"enfocar", true}});
  EXPECT_TRUE(r.atendido && r.respondido);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.texto, "No existe la ventana principal");
  EXPECT_EQ(llamar("mostrar_popup", json::array()).texto, "No existe la ventana principal");
  EXPECT_EQ(llamar("mostrar_popup", {{"enfocar", nullptr}}).texto, "No existe la ventana principal");
  r = llamar("ocultar_popup");
  EXPECT_TRUE(r.atendido && r.ok);
  EXPECT_EQ(r.texto, "null");
  r = llamar("mostrar_principal");
  EXPECT_TRUE(r.atendido && r.ok);
  EXPECT_EQ(r.texto, "null");
}

TEST_F(ContratoComandos, MostrarPopupRechazaEnfocarMalformadoAntesDeBuscarLaVentana) {
  struct Caso {
    json valor;
    std::string descripcion;
  } casos[] = {
      {"si", "string \"si\""},     {"a\"b\\c\n", "string \"a\\\"b\\\\c\\n\""},
      {0, "integer `0`"},          {0.25, "floating point `0.25`"},
      {json::array(), "sequence"}, {json::object(), "map"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    auto r = llamar("mostrar_popup", {{"enfocar", c.valor}});
    EXPECT_TRUE(r.atendido && r.respondido);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.texto, "invalid args `enfocar` for command `mostrar_popup`: invalid type: " + c.descripcion +
                           ", expected a boolean");
  }
  auto r = llamar("mostrar_popup", {}, std::vector<uint8_t>{});
  EXPECT_EQ(r.texto, "command mostrar_popup expected a value for key enfocar but the IPC call used a bytes payload");
}

}  // namespace
