// The token file on Linux, driven through atender_comando: owner-only modes, the XDG folders and
// failed writes. The rules both backends share are in contrato_comandos_test.cpp.
#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include "comandos.h"
#include "llamar_comando.h"
#include "shell_auxiliar.h"

namespace {

using nlohmann::json;
using prueba_shell::CarpetaTemporal;
using prueba_shell::Entorno;

using Resultado = ResultadoLlamada;

class Comandos : public ::testing::Test {
 protected:
  Comandos() : xdg_("XDG_CONFIG_HOME", tmp_.ruta()) {
    marco::Configuracion cfg;
    cfg.identificador = "es.orvane.didurodo";
    cfg.nombre_producto = "Orvane Verurav Didurodo";
    app_.usar_configuracion(cfg);
  }

  Resultado llamar(const std::string& nombre, json args = json::object(),
                   std::optional<std::vector<uint8_t>> bytes = std::nullopt) {
    return llamar_comando(app_, nombre, std::move(args), std::move(bytes));
  }

  std::string carpeta() const { return tmp_ / "es.orvane.didurodo"; }
  std::string archivo() const { return carpeta() + "/pantalla.token"; }

  CarpetaTemporal tmp_;
  Entorno xdg_;
  marco::Aplicacion app_;
};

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

TEST_F(Comandos, LeerCreaLaCarpetaSoloParaElUsuario) {
  ASSERT_FALSE(std::filesystem::exists(carpeta()));
  EXPECT_EQ(llamar("leer_token").texto, "null");
  EXPECT_EQ(prueba_shell::modo(carpeta()), 0700u);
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

}  // namespace
