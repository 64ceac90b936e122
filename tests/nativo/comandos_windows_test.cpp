// The token commands on Windows: the file in the roaming data folder, protected for the user, and
// the system's text of a refused write. The rules both backends share are in contrato_comandos_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <vector>

#include "comandos.h"
#include "llamar_comando.h"
#include "marco/plataforma.h"
#include "plataforma/windows/utf16.h"

namespace {

using nlohmann::json;

using Respuesta = ResultadoLlamada;

class ComandosWindows : public ::testing::Test {
 protected:
  ComandosWindows() {
    marco::Configuracion cfg;
    // A folder of this test's own, so that the program's tests never meet it.
    cfg.identificador = "prueba.comandos." + std::to_string(GetCurrentProcessId());
    cfg.nombre_producto = "Orvane Verurav Didurodo";
    app_.usar_configuracion(cfg);
    carpeta_ = *plataforma::carpeta_datos_usuario() + "\\" + cfg.identificador;
  }
  ~ComandosWindows() override {
    RemoveDirectoryW(plataforma::windows::a_utf16(archivo()).c_str());
    plataforma::borrar_archivo(archivo());
    RemoveDirectoryW(plataforma::windows::a_utf16(carpeta_).c_str());
  }

  Respuesta llamar(const std::string& nombre, json args = json::object(),
                   std::optional<std::vector<uint8_t>> bytes = std::nullopt) {
    return llamar_comando(app_, nombre, std::move(args), std::move(bytes));
  }

  std::string archivo() const { return carpeta_ + "\\pantalla.token"; }

  marco::Aplicacion app_;
  std::string carpeta_;
};

TEST_F(ComandosWindows, GuardarProtegeElTokenRecortadoYLeerLoDevuelve) {
  auto r = llamar("guardar_token", {{"token", " \t tok en\u00A0\r\n"}});
  ASSERT_TRUE(r.ok) << r.texto;
  EXPECT_EQ(r.texto, "null");

  auto bytes = plataforma::leer_archivo(archivo());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()).find("tok en"), std::string::npos) << "stored in the clear";
  auto claro = plataforma::desproteger(*bytes);
  ASSERT_TRUE(claro.has_value());
  EXPECT_EQ(std::string(claro->begin(), claro->end()), "tok en");
  EXPECT_EQ(llamar("leer_token").texto, "\"tok en\"");
}

TEST_F(ComandosWindows, LaRutaDelTokenUsaElSeparadorDelSistema) {
  auto ruta = ruta_en_datos(app_, "pantalla.token");
  ASSERT_TRUE(ruta.ok()) << ruta.error();
  EXPECT_EQ(ruta.valor(), archivo());
  EXPECT_EQ(ruta.valor().find('/'), std::string::npos) << ruta.valor();
}

// An indexer, an antivirus or a backup tool that holds the token file open, sharing it, does not
// stop a link.
TEST_F(ComandosWindows, EnlazarConElArchivoAbiertoPorOtroPrograma) {
  ASSERT_TRUE(llamar("guardar_token", {{"token", "token-anterior"}}).ok);
  HANDLE otro = CreateFileW(plataforma::windows::a_utf16(archivo()).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(otro, INVALID_HANDLE_VALUE);
  auto r = llamar("guardar_token", {{"token", "token-nuevo"}});
  const auto leido = llamar("leer_token");
  CloseHandle(otro);
  EXPECT_TRUE(r.ok) << r.texto;
  EXPECT_EQ(leido.texto, "\"token-nuevo\"");
}

TEST_F(ComandosWindows, UnaEscrituraRechazadaDaElTextoDelSistema) {
  // A folder where the file should be: Windows refuses the write.
  ASSERT_TRUE(plataforma::crear_carpetas(archivo()).ok());
  auto r = llamar("guardar_token", {{"token", "tok"}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(std::regex_match(r.texto, std::regex(R"(\S(.*\S)? \(os error 5\))"))) << r.texto;
}

}  // namespace
