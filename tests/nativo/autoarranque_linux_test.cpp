// Start with the session on Linux (the XDG autostart entry) and the marker of the setup step.
#include <gtest/gtest.h>

#include "comandos.h"
#include "marco/plataforma.h"
#include "preparar.h"
#include "shell_auxiliar.h"

namespace {

using prueba_shell::CarpetaTemporal;
using prueba_shell::Entorno;

plataforma::Autoarranque entrada(std::string ruta) {
  return {"Orvane Verurav Didurodo", "es.orvane.didurodo", std::move(ruta), {"--oculto"}};
}

class Autoarranque : public ::testing::Test {
 protected:
  CarpetaTemporal tmp_;
  Entorno dirs_{"XDG_CONFIG_DIRS", tmp_ / "maquina" + ":" + tmp_ / "segunda"};
  Entorno home_{"XDG_CONFIG_HOME", tmp_ / "usuario"};
  std::string maquina() const { return tmp_ / "maquina/autostart/es.orvane.didurodo.desktop"; }
  std::string usuario() const { return tmp_ / "usuario/autostart/es.orvane.didurodo.desktop"; }
};

TEST_F(Autoarranque, EntradaDeEscritorioEnLaCarpetaDeMaquina) {
  struct Caso {
    std::string ruta, exec;
  } casos[] = {
      {"/opt/orvane/orvane-didurodo", "\"/opt/orvane/orvane-didurodo\" --oculto"},
      // Quoting inside the Exec key, then the string escape of the backslash; "%" is doubled.
      {"/home/ana/Mis \"apps\"/$x/`y`/100%/a\\b", R"("/home/ana/Mis \\"apps\\"/\\$x/\\`y\\`/100%%/a\\\\b" --oculto)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    auto r = plataforma::activar_autoarranque(entrada(c.ruta));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(prueba_shell::leer(maquina()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Orvane Verurav Didurodo\n"
              "Exec=" +
                  c.exec +
                  "\n"
                  "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(prueba_shell::modo(maquina()), 0644u);  // every user's session reads it
    EXPECT_FALSE(std::filesystem::exists(usuario()));
    EXPECT_FALSE(std::filesystem::exists(tmp_ / "segunda"));
  }
}

TEST_F(Autoarranque, OtroFalloQueUnRechazoNoPasaAlUsuario) {
  // Some other failure than a refusal (a file where the folder should be) is no reason to fall back.
  prueba_shell::escribir(tmp_ / "maquina", "x");
  auto r = plataforma::activar_autoarranque(entrada("/p"));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(std::filesystem::exists(usuario()));
}

// The machine-wide folder refuses an ordinary user: the entry goes to the user's own folder.
// Root passes every permission check, so the attempt runs as an ordinary user.
TEST_F(Autoarranque, RechazoDeMaquinaLlevaALaCarpetaDelUsuario) {
  struct Caso {
    const char* nombre;
    bool crear_autostart;  // the refusal comes from creating the file, or from creating the folder
  } casos[] = {{"archivo", true}, {"carpeta", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::filesystem::remove_all(tmp_ / "maquina");
    std::filesystem::remove_all(tmp_ / "usuario");
    std::filesystem::create_directories(c.crear_autostart ? tmp_ / "maquina/autostart" : tmp_ / "maquina");
    std::filesystem::create_directories(tmp_ / "usuario");
    ::chmod((tmp_ / "maquina").c_str(), 0755);
    ::chmod((tmp_ / "maquina/autostart").c_str(), 0755);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown((tmp_ / "usuario").c_str(), prueba_shell::kUsuarioComun, prueba_shell::kUsuarioComun), 0);
    } else {
      ::chmod((tmp_ / "maquina").c_str(), 0555);
      ::chmod((tmp_ / "maquina/autostart").c_str(), 0555);
    }
    auto salida = prueba_shell::en_proceso_hijo(
        [] {
          auto r = plataforma::activar_autoarranque(entrada("/opt/orvane/orvane-didurodo"));
          return r.ok() ? std::string("ok") : r.error();
        },
        true);
    ::chmod((tmp_ / "maquina").c_str(), 0755);
    ::chmod((tmp_ / "maquina/autostart").c_str(), 0755);
    ASSERT_TRUE(salida);
    EXPECT_EQ(*salida, "ok");
    EXPECT_FALSE(std::filesystem::exists(maquina()));
    auto texto = prueba_shell::leer(usuario());
    ASSERT_TRUE(texto);
    EXPECT_NE(texto->find("Exec=\"/opt/orvane/orvane-didurodo\" --oculto\n"), std::string::npos);
  }
}

TEST(AutoarranqueUnaVez, MarcadorSoloTrasActivarYNadaSiYaExiste) {
  struct Caso {
    const char* nombre;
    int marcador;  // 0 none, 1 a file, 2 a folder of that name
    bool activar_ok;
    int llamadas;
    std::optional<std::string> marcador_despues;
  } casos[] = {
      {"primera vez", 0, true, 1, "1"},
      {"activar falla", 0, false, 1, std::nullopt},
      {"marcador archivo", 1, true, 0, "otro"},
      {"marcador carpeta", 2, true, 0, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal tmp;
    const std::string ruta = tmp / "autoarranque.ok";
    if (c.marcador == 1) prueba_shell::escribir(ruta, "otro");
    if (c.marcador == 2) std::filesystem::create_directory(ruta);
    int llamadas = 0;
    autoarranque_una_vez(ruta, [&]() -> marco::Resultado<void> {
      ++llamadas;
      if (c.activar_ok) return {};
      return marco::fallo("Permission denied (os error 13)");
    });
    EXPECT_EQ(llamadas, c.llamadas);
    if (c.marcador == 2) {
      EXPECT_TRUE(std::filesystem::is_directory(ruta));
    } else {
      EXPECT_EQ(prueba_shell::leer(ruta), c.marcador_despues);
    }
  }
}

// The real step on an application that is not running: the entry and its marker are written
// once; a later start with the marker leaves the (since deleted) entry alone; the tray cannot be
// made, which fails the step.
TEST_F(Autoarranque, PasoDePreparacionActivaUnaSolaVez) {
  marco::Configuracion cfg;
  cfg.identificador = "es.orvane.didurodo";
  cfg.nombre_producto = cfg.paquete.nombre = "Orvane Verurav Didurodo";
  marco::Aplicacion app;
  app.usar_configuracion(cfg);
  app.registrar_autoarranque({"--oculto"});

  EXPECT_FALSE(preparar_app(app).ok());
  EXPECT_TRUE(std::filesystem::exists(maquina()));
  EXPECT_EQ(prueba_shell::leer(tmp_ / "usuario/es.orvane.didurodo/autoarranque.ok"), "1");

  std::filesystem::remove(maquina());
  EXPECT_FALSE(preparar_app(app).ok());
  EXPECT_FALSE(std::filesystem::exists(maquina()));
}

}  // namespace
