// The start-with-Windows entry, written into scratch keys that stand in for HKLM and HKCU.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "marco/plataforma.h"

namespace {

const wchar_t* const kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// The approval value is checked only where this key already exists; the test expects it to match,
// byte for byte, the fixed twelve-byte value below.
const wchar_t* const kAprobacion = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const wchar_t* const kNombre = L"Orvane Verurav Didurodo";

// Creates or opens the key with full access; a failure is recorded without stopping the test and
// gives a null handle, which callers then pass on as is. The caller closes the handle.
HKEY crear(HKEY padre, const std::wstring& ruta) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExW(padre, ruta.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  return k;
}

// Replaces only the key's DACL with one parsed from SDDL. An ASSERT here leaves just this helper,
// not the test.
void poner_dacl(HKEY padre, const std::wstring& ruta, const wchar_t* sddl) {
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(padre, ruta.c_str(), 0, WRITE_DAC, &k), ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
  EXPECT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
  LocalFree(sd);
  RegCloseKey(k);
}

// Reads kNombre in two calls, first for the size, then for the data, and trims to the size the
// second call reports. RRF_NOEXPAND keeps expandable strings as stored. Any failure gives none;
// `tipo` gets the value's type.
std::optional<std::vector<uint8_t>> leer(HKEY raiz, const wchar_t* clave, DWORD* tipo) {
  DWORD n = 0;
  if (RegGetValueW(raiz, clave, kNombre, RRF_RT_ANY | RRF_NOEXPAND, tipo, nullptr, &n) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<uint8_t> datos(n);
  if (RegGetValueW(raiz, clave, kNombre, RRF_RT_ANY | RRF_NOEXPAND, tipo, datos.data(), &n) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  datos.resize(n);
  return datos;
}

bool existe_clave(HKEY raiz, const wchar_t* clave) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(raiz, clave, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// The first three flags shape the scratch keys before the call; the last two are where the entry
// must end up.
struct Caso {
  const char* nombre;
  bool run_maquina_solo_lectura;
  bool aprobacion_maquina;
  bool aprobacion_usuario;
  // Expected:
  bool en_maquina;
  bool en_usuario;
};

// Lets gtest print a case by its name.
void PrintTo(const Caso& c, std::ostream* os) { *os << c.nombre; }

// Each test gets two scratch keys under HKCU, named by process id, standing in for HKLM and HKCU.
class Autoarranque : public ::testing::TestWithParam<Caso> {
 protected:
  void SetUp() override {
    base_ = L"Software\\OrvanePruebas\\" + std::to_wstring(GetCurrentProcessId());
    maquina_ = crear(HKEY_CURRENT_USER, base_ + L"\\maquina");
    usuario_ = crear(HKEY_CURRENT_USER, base_ + L"\\usuario");
  }
  // The overrides are undone first so the cleanup acts on the real HKCU. The Run key is given full
  // access again so the read-only DACL set by a case cannot refuse the tree delete.
  void TearDown() override {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (existe_clave(maquina_, kRun)) poner_dacl(maquina_, kRun, L"D:P(A;;KA;;;WD)");
    RegCloseKey(maquina_);
    RegCloseKey(usuario_);
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }
  std::wstring base_;
  HKEY maquina_ = nullptr;
  HKEY usuario_ = nullptr;
};

TEST_P(Autoarranque, EscribeLaEntradaYSuAprobacionDondeCorresponde) {
  const Caso& c = GetParam();
  if (c.run_maquina_solo_lectura) {
    RegCloseKey(crear(maquina_, kRun));
    poner_dacl(maquina_, kRun, L"D:P(A;;KR;;;WD)");
  }
  if (c.aprobacion_maquina) RegCloseKey(crear(maquina_, kAprobacion));
  if (c.aprobacion_usuario) RegCloseKey(crear(usuario_, kAprobacion));

  // From here until undone, this process's HKLM and HKCU open the scratch keys, so
  // activar_autoarranque writes into them. The overrides are undone before the result is asserted.
  ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, maquina_), ERROR_SUCCESS);
  ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, usuario_), ERROR_SUCCESS);
  plataforma::Autoarranque a;
  a.nombre = "Orvane Verurav Didurodo";
  a.identificador = "es.orvane.didurodo";
  a.ruta_programa = "C:\\Archivos de programa\\Orvane\\orvane-didurodo.exe";
  a.argumentos = {"--oculto"};
  auto r = plataforma::activar_autoarranque(a);
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();

  // The program path is quoted because it holds spaces; the argument follows unquoted.
  const std::wstring esperado = L"\"C:\\Archivos de programa\\Orvane\\orvane-didurodo.exe\" --oculto";
  const std::vector<uint8_t> aprobado = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const struct {
    HKEY raiz;
    bool escrita;
    bool con_aprobacion;
  } raices[] = {{maquina_, c.en_maquina, c.aprobacion_maquina}, {usuario_, c.en_usuario, c.aprobacion_usuario}};
  for (const auto& raiz : raices) {
    DWORD tipo = 0;
    auto valor = leer(raiz.raiz, kRun, &tipo);
    ASSERT_EQ(valor.has_value(), raiz.escrita);
    if (valor) {
      EXPECT_EQ(tipo, static_cast<DWORD>(REG_SZ));
      EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(valor->data())), esperado);
    }
    auto aprobacion = leer(raiz.raiz, kAprobacion, &tipo);
    // An approval value is expected only in the root that got the entry, and only when its
    // approval key was made beforehand.
    if (raiz.escrita && raiz.con_aprobacion) {
      ASSERT_TRUE(aprobacion.has_value());
      EXPECT_EQ(tipo, static_cast<DWORD>(REG_BINARY));
      EXPECT_EQ(*aprobacion, aprobado);
    } else {
      EXPECT_FALSE(aprobacion.has_value());
    }
    // The approval key is never created.
    if (!raiz.con_aprobacion) {
      EXPECT_FALSE(existe_clave(raiz.raiz, kAprobacion));
    }
  }
}

// For example, in "usuario_si_la_maquina_lo_niega" the machine Run key is read-only, so the entry
// goes to the user root; that root has no approval key, so it gets no approval value and no key.
INSTANTIATE_TEST_SUITE_P(Casos, Autoarranque,
                         ::testing::Values(Caso{"maquina", false, false, false, true, false},
                                           Caso{"maquina_aprobada", false, true, true, true, false},
                                           Caso{"usuario_si_la_maquina_lo_niega", true, true, false, false, true},
                                           Caso{"usuario_aprobado", true, false, true, false, true}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST(RutaPrograma, EsLaDelEjecutableEnMarcha) {
  auto r = plataforma::ruta_programa();
  ASSERT_TRUE(r.ok()) << r.error();
  // The tests run as pruebas_windows.exe, so its path must name that file.
  EXPECT_NE(r.valor().find("pruebas_windows.exe"), std::string::npos) << r.valor();
}

}  // namespace
