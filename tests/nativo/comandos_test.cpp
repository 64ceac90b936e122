// The command dispatcher and the device-token file, driven through atender_comando.
#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include "comandos.h"
#include "shell_auxiliar.h"

namespace {

using nlohmann::json;
using prueba_shell::CarpetaTemporal;
using prueba_shell::Entorno;

struct Resultado {
  bool atendido = false;
  bool respondido = false;
  bool ok = false;
  std::string texto;  // the JSON answer, or the failure text
};

class Comandos : public ::testing::Test {
 protected:
  Comandos() : xdg_("XDG_CONFIG_HOME", tmp_.ruta()) {
    marco::Configuracion cfg;
    cfg.identificador = "es.orvane.didurodo";
    cfg.nombre_producto = "Orvane Verurav Didurodo";
    app_.usar_configuracion(cfg);
  }

  // Calls a command and waits (window commands answer from a task) for its answer.
  Resultado llamar(const std::string& nombre, json args = json::object(),
                   std::optional<std::vector<uint8_t>> bytes = std::nullopt) {
    auto promesa = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto futuro = promesa->get_future();
    marco::Llamada l;
    l.nombre = nombre;
    l.argumentos = std::move(args);
    l.bytes = std::move(bytes);
    l.app = &app_;
    l.respuesta = marco::Respuesta([promesa](bool ok, std::string t) { promesa->set_value({ok, std::move(t)}); });
    Resultado r;
    r.atendido = atender_comando(l);
    if (futuro.wait_for(std::chrono::seconds(r.atendido ? 5 : 0)) == std::future_status::ready) {
      auto [ok, texto] = futuro.get();
      r.respondido = true;
      r.ok = ok;
      r.texto = texto;
    }
    return r;
  }

  std::string carpeta() const { return tmp_ / "es.orvane.didurodo"; }
  std::string archivo() const { return carpeta() + "/pantalla.token"; }

  CarpetaTemporal tmp_;
  Entorno xdg_;
  marco::Aplicacion app_;
};

TEST_F(Comandos, GuardarRecortaEspaciosUnicodeYGuardaSinFinDeLinea) {
  struct Caso {
    std::string dado, guardado;
  } casos[] = {
      {"  tok-1 \t\r\n", "tok-1"},
      {"\t\n\v\f\r tok-2", "tok-2"},
      {"a b\tc", "a b\tc"},                                    // inside stays
      {"\u3000\u00a0tok-3\u2028\u2029\u202f\u205f", "tok-3"},  // ideographic, no-break, separators
      {"\u0085\u1680\u2000\u200atok-4\u200a", "tok-4"},
      {"\u200btok-5\u200b", "\u200btok-5\u200b"},  // zero-width space is no white space
      {"\ufefftok-6", "\ufefftok-6"},
      {"ñandú €", "ñandú €"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.dado);
    auto r = llamar("guardar_token", {{"token", c.dado}});
    ASSERT_TRUE(r.atendido && r.respondido && r.ok) << r.texto;
    EXPECT_EQ(r.texto, "null");
    EXPECT_EQ(prueba_shell::leer(archivo()), c.guardado);
    auto l = llamar("leer_token");
    EXPECT_EQ(l.texto, json(c.guardado).dump());
  }
}

TEST_F(Comandos, GuardarCreaArchivoYCarpetaSoloParaElUsuario) {
  ASSERT_TRUE(llamar("guardar_token", {{"token", "secreto"}}).ok);
  EXPECT_EQ(prueba_shell::modo(carpeta()), 0700u);
  EXPECT_EQ(prueba_shell::modo(archivo()), 0600u);
  // A file that someone had left readable is replaced by an owner-only one.
  ::chmod(archivo().c_str(), 0644);
  ASSERT_TRUE(llamar("guardar_token", {{"token", "otro"}}).ok);
  EXPECT_EQ(prueba_shell::modo(archivo()), 0600u);
  EXPECT_EQ(prueba_shell::leer(archivo()), "otro");
}

TEST_F(Comandos, GuardarSinTokenBorraElArchivo) {
  const json casos[] = {
      {{"token", " \t\r\n\u3000"}}, {{"token", nullptr}}, json::object(), {{"otra", "x"}},
      json::array({"tok"}),         json("tok"),          json(nullptr),
  };
  for (const auto& args : casos) {
    SCOPED_TRACE(args.dump());
    ASSERT_TRUE(llamar("guardar_token", {{"token", "viejo"}}).ok);
    auto r = llamar("guardar_token", args);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.texto, "null");
    EXPECT_FALSE(prueba_shell::leer(archivo()));
    // Nothing left to delete: still fine.
    EXPECT_EQ(llamar("guardar_token", args).texto, "null");
  }
}

TEST_F(Comandos, GuardarRechazaTokenMalformadoSinTocarElArchivo) {
  struct Caso {
    json token;
    std::string descripcion;
  } casos[] = {
      {5, "integer `5`"},
      {-3, "integer `-3`"},
      {1.5, "floating point `1.5`"},
      {json::parse("2.0"), "floating point `2.0`"},
      {true, "boolean `true`"},
      {json::array({"a"}), "sequence"},
      {json::object({{"a", 1}}), "map"},
  };
  ASSERT_TRUE(llamar("guardar_token", {{"token", "viejo"}}).ok);
  for (const auto& c : casos) {
    auto r = llamar("guardar_token", {{"token", c.token}});
    EXPECT_TRUE(r.atendido && r.respondido);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.texto, "invalid args `token` for command `guardar_token`: invalid type: " + c.descripcion +
                           ", expected a string");
    EXPECT_EQ(prueba_shell::leer(archivo()), "viejo");
  }
  auto r = llamar("guardar_token", {{"token", "nuevo"}}, std::vector<uint8_t>{1, 2, 3});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.texto, "command guardar_token expected a value for key token but the IPC call used a bytes payload");
  EXPECT_EQ(prueba_shell::leer(archivo()), "viejo");
}

TEST_F(Comandos, LeerAceptaTextoPlanoYRechazaLoQueNoEsToken) {
  struct Caso {
    const char* nombre;
    std::optional<std::string> contenido;
    json respuesta;
  } casos[] = {
      {"sin archivo", std::nullopt, nullptr},
      {"vacio", "", nullptr},
      {"solo espacios", "  \r\n\t\xe3\x80\x80", nullptr},
      {"con espacios", "\r\n  tok abc \n", "tok abc"},
      {"marca de orden de bytes", "\xef\xbb\xbftok\n", "\ufefftok"},
      {"utf8 invalido", "tok\xff", nullptr},
      {"forma larga", "tok\xc0\xaf", nullptr},
      {"sustituto", "tok\xed\xa0\x80", nullptr},
      {"truncado", "tok\xe2\x82", nullptr},
      {"largo", std::string(3 << 20, 'k'), std::string(3 << 20, 'k')},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::filesystem::create_directories(carpeta());
    std::filesystem::remove(archivo());
    if (c.contenido) prueba_shell::escribir(archivo(), *c.contenido);
    auto r = llamar("leer_token");
    EXPECT_TRUE(r.atendido && r.ok);
    EXPECT_EQ(r.texto, c.respuesta.dump());
  }
}

TEST_F(Comandos, LeerCreaLaCarpetaEIgnoraArgumentos) {
  ASSERT_FALSE(std::filesystem::exists(carpeta()));
  auto r = llamar("leer_token", {{"token", 5}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.texto, "null");
  EXPECT_TRUE(std::filesystem::is_directory(carpeta()));
  EXPECT_EQ(prueba_shell::modo(carpeta()), 0700u);

  ASSERT_TRUE(llamar("guardar_token", {{"token", "tok"}}).ok);
  EXPECT_EQ(llamar("leer_token", json::array({1, 2})).texto, "\"tok\"");
  EXPECT_EQ(llamar("leer_token", {}, std::vector<uint8_t>{9}).texto, "\"tok\"");
}

TEST_F(Comandos, NombresQueNoSonExactamenteLosCincoNoSeAtienden) {
  for (const char* nombre : {"Leer_token", "leer_token ", " leer_token", "GUARDAR_TOKEN", "mostrar_Popup",
                             "ocultar_popup\n", "mostrar_principal2", "", "leer"}) {
    SCOPED_TRACE(nombre);
    auto r = llamar(nombre, {{"token", "x"}});
    EXPECT_FALSE(r.atendido);
    EXPECT_FALSE(r.respondido);
  }
  EXPECT_FALSE(std::filesystem::exists(carpeta()));
}

TEST_F(Comandos, SinCarpetaDeDatosGuardarFallaYLeerDaNull) {
  {
    Entorno sin_xdg("XDG_CONFIG_HOME", std::nullopt), sin_home("HOME", std::nullopt);
    auto r = llamar("guardar_token", {{"token", "tok"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.texto, "unknown path");
    EXPECT_EQ(llamar("guardar_token", {{"token", nullptr}}).texto, "unknown path");
    EXPECT_EQ(llamar("leer_token").texto, "null");
  }
  {
    // HOME alone serves: ~/.config.
    Entorno sin_xdg("XDG_CONFIG_HOME", std::nullopt), home("HOME", tmp_ / "casa");
    ASSERT_TRUE(llamar("guardar_token", {{"token", "tok"}}).ok);
    EXPECT_EQ(prueba_shell::leer(tmp_ / "casa/.config/es.orvane.didurodo/pantalla.token"), "tok");
  }
}

TEST_F(Comandos, CarpetaImposibleFallaConElTextoDelSistema) {
  prueba_shell::escribir(tmp_ / "archivo", "x");
  Entorno xdg("XDG_CONFIG_HOME", tmp_ / "archivo");
  for (const json& token : {json("tok"), json(nullptr)}) {
    auto r = llamar("guardar_token", {{"token", token}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.texto, "Not a directory (os error 20)");
  }
  EXPECT_EQ(llamar("leer_token").texto, "null");
}

// Replacing the token must never leave part of it behind: either the old one or the new one.
TEST_F(Comandos, EscrituraFallidaConservaElTokenAnterior) {
  ASSERT_TRUE(llamar("guardar_token", {{"token", "viejo-token"}}).ok);
  const std::string largo(64 * 1024, 'n');

  // The disk fills up half-way through the write (here: a file size limit).
  auto salida = prueba_shell::en_proceso_hijo(
      [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limite{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limite);
        auto r = llamar("guardar_token", {{"token", largo}});
        return std::string(r.ok ? "ok:" : "fallo:") + r.texto;
      },
      false);
  ASSERT_TRUE(salida);
  EXPECT_EQ(*salida, "fallo:File too large (os error 27)");
  EXPECT_EQ(prueba_shell::leer(archivo()), "viejo-token");

  // The folder refuses new files to an ordinary user.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(carpeta().c_str(), prueba_shell::kUsuarioComun, prueba_shell::kUsuarioComun), 0);
    ASSERT_EQ(::chown(archivo().c_str(), prueba_shell::kUsuarioComun, prueba_shell::kUsuarioComun), 0);
  }
  ::chmod(carpeta().c_str(), 0500);
  salida = prueba_shell::en_proceso_hijo(
      [&] {
        auto r = llamar("guardar_token", {{"token", "nuevo"}});
        return std::string(r.ok ? "ok:" : "fallo:") + r.texto;
      },
      true);
  ::chmod(carpeta().c_str(), 0700);
  ASSERT_TRUE(salida);
  EXPECT_EQ(*salida, "fallo:Permission denied (os error 13)");
  EXPECT_EQ(prueba_shell::leer(archivo()), "viejo-token");

  // No temporary file is left behind in either case.
  size_t archivos = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(carpeta())) ++archivos;
  EXPECT_EQ(archivos, 1u);
}

TEST_F(Comandos, ComandosDeVentanaSinVentanaPrincipal) {
  auto r = llamar("mostrar_popup", {{"enfocar", true}});
  EXPECT_TRUE(r.atendido && r.respondido);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.texto, "No existe la ventana principal");
  EXPECT_EQ(llamar("mostrar_popup", json::array()).texto, "No existe la ventana principal");
  EXPECT_EQ(llamar("ocultar_popup").texto, "null");
  EXPECT_EQ(llamar("mostrar_principal").texto, "null");
}

TEST_F(Comandos, MostrarPopupRechazaEnfocarMalformadoAntesDeBuscarLaVentana) {
  struct Caso {
    json valor;
    std::string descripcion;
  } casos[] = {
      {"si", "string \"si\""},     {"a\"b\\c\n", "string \"a\\\"b\\\\c\\n\""},
      {0, "integer `0`"},          {0.25, "floating point `0.25`"},
      {json::array(), "sequence"}, {json::object(), "map"},
  };
  for (const auto& c : casos) {
    auto r = llamar("mostrar_popup", {{"enfocar", c.valor}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.texto, "invalid args `enfocar` for command `mostrar_popup`: invalid type: " + c.descripcion +
                           ", expected a boolean");
  }
  auto r = llamar("mostrar_popup", {}, std::vector<uint8_t>{});
  EXPECT_EQ(r.texto, "command mostrar_popup expected a value for key enfocar but the IPC call used a bytes payload");
}

}  // namespace
