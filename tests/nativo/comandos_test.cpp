// The token file on Linux, driven through atender_comando: owner-only modes, the XDG folders and
// failed writes. The rules both backends share are in contrato_comandos_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <functional>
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

// Whatever someone planted at the token's path in place of a file reads as no token: a link is
// not followed to another file's text, a pipe does not hold the UI thread, and nothing is changed.
TEST_F(Comandos, LeerSoloTomaUnArchivoRegular) {
  prueba_shell::escribir(tmp_ / "ajeno", "texto-de-otro-archivo");
  ASSERT_EQ(llamar("leer_token").texto, "null");  // makes the folder
  struct Caso {
    const char* nombre;
    std::function<int()> plantar;  // gives 0 when planted
  } casos[] = {
      {"enlace a otro archivo", [&] { return ::symlink((tmp_ / "ajeno").c_str(), archivo().c_str()); }},
      {"enlace roto", [&] { return ::symlink((tmp_ / "no-existe").c_str(), archivo().c_str()); }},
      {"tuberia", [&] { return ::mkfifo(archivo().c_str(), 0600); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ::unlink(archivo().c_str());
    ASSERT_EQ(c.plantar(), 0) << std::strerror(errno);
    auto lectura = std::async(std::launch::async, [&] { return llamar("leer_token"); });
    if (lectura.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "leer_token waits on what is at the token's path";
      // Lets the blocked open go on, so that the test ends.
      ::close(::open(archivo().c_str(), O_WRONLY | O_NONBLOCK));
    }
    auto r = lectura.get();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.texto, "null");
  }
  EXPECT_EQ(prueba_shell::leer(tmp_ / "ajeno"), "texto-de-otro-archivo");
  // Storing a token puts a file of its own in place of what was there.
  ASSERT_TRUE(llamar("guardar_token", {{"token", "propio"}}).ok);
  struct stat st {};
  ASSERT_EQ(::lstat(archivo().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(llamar("leer_token").texto, "\"propio\"");
}

// A kill between writing the new token and putting it in place leaves a temporary file that holds
// a whole token. The next write, and the next start, remove it; nothing else in the folder.
TEST_F(Comandos, LosRestosDeUnaEscrituraCortadaSeBorran) {
  const char* restos[] = {".pantalla.token.Ab12Cd", ".pantalla.token.XXXXXX"};
  const char* ajenos[] = {"pantalla.token.Ab12Cd", ".pantalla.token.Ab12C", ".pantalla.token.Ab12Cde",
                          ".pantalla.tokenxAb12Cd", ".autoarranque.ok.Ab12Cd"};
  auto plantar = [&] {
    for (const char* n : restos) prueba_shell::escribir(carpeta() + "/" + n, "token-a-medias");
    for (const char* n : ajenos) prueba_shell::escribir(carpeta() + "/" + n, "ajeno");
  };
  auto comprobar = [&] {
    for (const char* n : restos) EXPECT_FALSE(std::filesystem::exists(carpeta() + "/" + n)) << n;
    for (const char* n : ajenos) EXPECT_EQ(prueba_shell::leer(carpeta() + "/" + n), "ajeno") << n;
  };
  ASSERT_TRUE(llamar("guardar_token", {{"token", "viejo"}}).ok);

  plantar();
  borrar_restos_del_token(app_);  // what the setup step does at every start
  comprobar();
  EXPECT_EQ(llamar("leer_token").texto, "\"viejo\"");

  plantar();
  ASSERT_TRUE(llamar("guardar_token", {{"token", "nuevo"}}).ok);
  comprobar();
  EXPECT_EQ(llamar("leer_token").texto, "\"nuevo\"");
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
