// The real program under Wine: its resources, its start (registrations, both windows hidden,
// the tray icon), closing, the tray's left click and "Salir", a second start, and a start-up
// that fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ayuda.h"
#include "marco/plataforma.h"
#include "plataforma/windows/utf16.h"

namespace {

using plataforma::windows::a_utf16;
using plataforma::windows::a_utf8;
using prueba_windows::bombear_hasta;
using prueba_windows::Hijo;
using prueba_windows::lanzar;

// kId prefixes the names the program uses for its tray and window classes, its single-instance
// mutex and its data folder.
const std::string kId = IDENTIFICADOR;
const wchar_t* const kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kNombre = L"Orvane Verurav Didurodo";
// The exit status of a process ended by fail-fast.
constexpr DWORD kFastFail = 0xC0000409;

std::wstring programa() { return prueba_windows::ruta_windows(PROGRAMA); }

std::string carpeta_datos() { return *plataforma::carpeta_datos_usuario() + "\\" + kId; }

// Pumps this thread's messages while polling, and gives up with nullptr after ms (20 s by
// default).
HWND buscar(const std::wstring& clase, const std::wstring& titulo, int ms = 20000) {
  HWND w = nullptr;
  bombear_hasta(
      [&] {
        w = FindWindowW(clase.c_str(), titulo.c_str());
        return w != nullptr;
      },
      ms);
  return w;
}

HWND bandeja() { return buscar(a_utf16(kId + "-bandeja"), L"bandeja"); }
// The main window and the popup share the "-ventana" class; only their titles tell them apart.
HWND principal() { return buscar(a_utf16(kId + "-ventana"), L"Orvane Verurav \u00B7 Didurodo"); }
HWND emergente() { return buscar(a_utf16(kId + "-ventana"), L"C\u00F3digo para fichar"); }

// True as soon as the visibility reaches the wanted state, false after 5 s.
bool visible_pronto(HWND w, bool visible) {
  return bombear_hasta([&] { return (IsWindowVisible(w) != FALSE) == visible; }, 5000);
}

class Programa : public ::testing::Test {
 protected:
  void SetUp() override { limpiar(); }
  void TearDown() override { limpiar(); }
  // Removes the saved token, the autostart marker and both Run values, before and after each test.
  // Each test therefore starts with no token and with autostart never switched on. Delete failures
  // on missing values are ignored.
  void limpiar() {
    plataforma::borrar_archivo(carpeta_datos() + "\\pantalla.token");
    plataforma::borrar_archivo(carpeta_datos() + "\\autoarranque.ok");
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRun, kNombre);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, kNombre);
  }
};

TEST_F(Programa, ArrancaSeRegistraYViveEnLaBandejaHastaSalir) {
  Hijo p;
  // No arguments, so the main window must be shown.
  lanzar(p, programa(), {});
  ASSERT_TRUE(p.ok);
  HWND icono = bandeja();
  ASSERT_NE(icono, nullptr) << "no tray icon";
  HWND main = principal();
  HWND popup = emergente();
  ASSERT_NE(main, nullptr);
  ASSERT_NE(popup, nullptr);
  // Without "--oculto" the main window is shown; the popup never is.
  EXPECT_TRUE(visible_pronto(main, true));
  EXPECT_FALSE(IsWindowVisible(popup));

  // Start with Windows, once, and its marker.
  wchar_t valor[1024];
  // RegGetValueW takes the buffer size in bytes: 1024 wide characters are 2048 bytes.
  DWORD n = sizeof valor;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kRun, kNombre, RRF_RT_REG_SZ, nullptr, valor, &n), ERROR_SUCCESS);
  // The Run value quotes the program path and adds --oculto, so a start with Windows stays hidden.
  EXPECT_EQ(std::wstring(valor), L"\"" + programa() + L"\" --oculto");
  auto marcador = plataforma::leer_archivo(carpeta_datos() + "\\autoarranque.ok");
  ASSERT_TRUE(marcador.has_value());
  EXPECT_EQ(std::string(marcador->begin(), marcador->end()), "1");

  // Closing hides: the window lives on.
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(visible_pronto(main, false));
  EXPECT_TRUE(IsWindow(main));

  // A left click on the icon (the button's release) shows it again.
  PostMessageW(icono, WM_APP + 1, 0, MAKELPARAM(WM_LBUTTONUP, 1));
  EXPECT_TRUE(visible_pronto(main, true));

  // A second start, "--oculto" or not, hands over, ends with 0 and the first shows its window.
  PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(visible_pronto(main, false));
  Hijo segunda;
  lanzar(segunda, programa(), {L"--oculto"});
  ASSERT_TRUE(segunda.ok);
  EXPECT_EQ(segunda.esperar(15000), std::optional<DWORD>(0));
  EXPECT_TRUE(visible_pronto(main, true));
  // The first instance is still running after the hand-over.
  EXPECT_FALSE(p.esperar(0).has_value());

  // "Salir" (the menu's second item) ends the program with 0.
  PostMessageW(icono, WM_COMMAND, MAKEWPARAM(2, 0), 0);
  EXPECT_EQ(p.esperar(15000), std::optional<DWORD>(0));
}

TEST_F(Programa, ConOcultoYUnTokenGuardadoLaVentanaNoSeMuestra) {
  ASSERT_TRUE(plataforma::crear_carpetas(carpeta_datos()).ok());
  const std::string token = "token-guardado";
  auto protegido = plataforma::proteger(std::vector<uint8_t>(token.begin(), token.end()));
  ASSERT_TRUE(protegido.ok());
  ASSERT_TRUE(plataforma::escribir_archivo_privado(carpeta_datos() + "\\pantalla.token", protegido.valor()).ok());
  // The marker says start-with-Windows was switched on before: the registry is left alone.
  ASSERT_TRUE(plataforma::escribir_archivo(carpeta_datos() + "\\autoarranque.ok", {'1'}).ok());

  Hijo p;
  lanzar(p, programa(), {L"--oculto"});
  ASSERT_TRUE(p.ok);
  HWND icono = bandeja();
  ASSERT_NE(icono, nullptr);
  HWND main = principal();
  ASSERT_NE(main, nullptr);
  // Half a second gives the program time to show a window if it wrongly did.
  prueba_windows::bombear(500);
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_FALSE(IsWindowVisible(emergente()));
  DWORD n = 0;
  // With RRF_RT_ANY and no buffer, this only asks whether the value exists.
  EXPECT_NE(RegGetValueW(HKEY_LOCAL_MACHINE, kRun, kNombre, RRF_RT_ANY, nullptr, nullptr, &n), ERROR_SUCCESS);

  PostMessageW(icono, WM_COMMAND, MAKEWPARAM(2, 0), 0);
  EXPECT_EQ(p.esperar(15000), std::optional<DWORD>(0));
}

TEST_F(Programa, UnArranqueQueNoSePuedeConstruirInformaYTerminaConFastFail) {
  // An object of another kind holds the single-instance name: the mutex cannot be made.
  HANDLE ocupado = CreateEventW(nullptr, TRUE, FALSE, a_utf16(kId + "-sim").c_str());
  ASSERT_NE(ocupado, nullptr);
  Hijo p;
  lanzar(p, programa(), {}, L"", true);
  ASSERT_TRUE(p.ok);
  const std::string err = p.leer_err();
  EXPECT_EQ(p.esperar(15000), std::optional<DWORD>(kFastFail));
  // The event is closed only after the child exits, so the name stays taken for the child's whole
  // run.
  CloseHandle(ocupado);
  // The message must start at the beginning of a line, after whatever came before it on stderr.
  EXPECT_NE(err.find("\nerror al arrancar Orvane Verurav \xC2\xB7 Didurodo: "), std::string::npos) << err;
  // No tray window exists, so the failure happened before the tray was set up.
  EXPECT_EQ(FindWindowW(a_utf16(kId + "-bandeja").c_str(), nullptr), nullptr);
}

// ---- the executable's resources -------------------------------------------------------------

struct Modulo {
  // Loaded as a data and image-resource file, so its resources can be read without running any of
  // its code.
  HMODULE h = LoadLibraryExW(programa().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~Modulo() {
    if (h) FreeLibrary(h);
  }
  // Returns nullopt when the resource is absent; otherwise returns its raw bytes, SizeofResource
  // long.
  std::optional<std::string> recurso(LPCWSTR tipo, LPCWSTR nombre) const {
    HRSRC r = FindResourceW(h, nombre, tipo);
    if (!r) return std::nullopt;
    HGLOBAL g = LoadResource(h, r);
    const auto* p = static_cast<const char*>(LockResource(g));
    return std::string(p, SizeofResource(h, r));
  }
};

TEST(Recursos, GrupoDeIconos32512ConSeisImagenesPng) {
  Modulo m;
  ASSERT_NE(m.h, nullptr);
  auto grupo = m.recurso(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_TRUE(grupo.has_value());
  ASSERT_GE(grupo->size(), 6u);
  const auto* g = reinterpret_cast<const uint8_t*>(grupo->data());
  // The group header is 6 bytes (reserved, type, count), with the count in bytes 4 and 5. Each
  // entry after it is 14 bytes, so 6 images take 6 + 14 × 6 = 90 bytes.
  const int cuenta = g[4] | (g[5] << 8);
  ASSERT_EQ(cuenta, 6);
  ASSERT_EQ(grupo->size(), 6u + 14u * 6u);
  const int lados[] = {16, 24, 32, 48, 64, 256};
  for (int i = 0; i < cuenta; ++i) {
    const uint8_t* e = g + 6 + 14 * i;
    // A width or height byte of 0 means 256.
    EXPECT_EQ(e[0] == 0 ? 256 : e[0], lados[i]);
    EXPECT_EQ(e[1] == 0 ? 256 : e[1], lados[i]);
    EXPECT_EQ(e[6] | (e[7] << 8), 32);  // bits per pixel
    // Bytes 12 and 13 of an entry hold the RT_ICON resource id of that image.
    const int id = e[12] | (e[13] << 8);
    auto imagen = m.recurso(RT_ICON, MAKEINTRESOURCEW(id));
    ASSERT_TRUE(imagen.has_value());
    // Each image must begin with the 8-byte PNG signature.
    EXPECT_EQ(imagen->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "image " << i;
  }
}

TEST(Recursos, ManifiestoSoloConControlesComunes6) {
  Modulo m;
  auto manifiesto = m.recurso(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_TRUE(manifiesto.has_value());
  EXPECT_NE(manifiesto->find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(manifiesto->find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifiesto->find("processorArchitecture=\"*\""), std::string::npos);
  EXPECT_NE(manifiesto->find("language=\"*\""), std::string::npos);
  // The manifest must ask for no execution level and declare no DPI awareness.
  EXPECT_EQ(manifiesto->find("requestedExecutionLevel"), std::string::npos);
  EXPECT_EQ(manifiesto->find("dpiAware"), std::string::npos);
}

TEST(Recursos, InformacionDeVersion) {
  const std::wstring ruta = programa();
  DWORD nada = 0;
  const DWORD n = GetFileVersionInfoSizeW(ruta.c_str(), &nada);
  ASSERT_GT(n, 0u);
  std::vector<uint8_t> datos(n);
  ASSERT_TRUE(GetFileVersionInfoW(ruta.c_str(), 0, n, datos.data()));
  VS_FIXEDFILEINFO* fija = nullptr;
  UINT largo = 0;
  ASSERT_TRUE(VerQueryValueW(datos.data(), L"\\", reinterpret_cast<void**>(&fija), &largo));
  EXPECT_EQ(fija->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fija->dwFileVersionLS, 0x00000000u);
  EXPECT_EQ(fija->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fija->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fija->dwFileType, static_cast<DWORD>(VFT_APP));
  const struct {
    const wchar_t* clave;
    const wchar_t* valor;
  } textos[] = {{L"CompanyName", L"Orvane"},
                {L"FileDescription", L"Orvane Verurav Didurodo"},
                {L"ProductName", L"Orvane Verurav Didurodo"},
                {L"FileVersion", L"0.1.0"},
                {L"ProductVersion", L"0.1.0"}};
  for (const auto& t : textos) {
    wchar_t* valor = nullptr;
    // 000004b0 is the language-neutral string table in code page 1200, UTF-16.
    const std::wstring ruta_valor = std::wstring(L"\\StringFileInfo\\000004b0\\") + t.clave;
    ASSERT_TRUE(VerQueryValueW(datos.data(), ruta_valor.c_str(), reinterpret_cast<void**>(&valor), &largo))
        << a_utf8(t.clave);
    EXPECT_EQ(std::wstring(valor), t.valor);
  }
}

TEST(Recursos, ProgramaGraficoDe64Bits) {
  auto b = plataforma::leer_archivo(PROGRAMA);
  // Falls back to the Windows-form path when PROGRAMA cannot be read as given.
  if (!b) b = plataforma::leer_archivo(a_utf8(programa()));
  ASSERT_TRUE(b.has_value());
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(b->data());
  // e_lfanew is the offset of the NT headers, which are read here as the 64-bit layout.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(b->data() + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
