// One instance per session, across real processes: the hand-over of a second start, also beside
// an instance whose mutex it may not open, the forms the running instance accepts, a second start
// that finds nobody; the process: the command line, fail-fast, also for an exception nothing
// catches, and threads with a stack of a given size.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ayuda.h"
#include "marco/plataforma.h"
#include "plataforma/windows/utf16.h"

namespace {

using plataforma::windows::a_utf16;
using plataforma::windows::a_utf8;
using prueba_windows::Hijo;
using prueba_windows::lanzar;

// The helper executable that every test here launches, joined from carpeta_propia and the AYUDANTE
// name.
std::wstring ayudante() { return prueba_windows::carpeta_propia() + L"\\" + a_utf16(AYUDANTE); }

// GetTempPathW returns a path that ends in a backslash, so the name is appended directly. The
// process id keeps concurrent runs of this test binary from sharing files.
std::string temporal(const std::string& nombre) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  return a_utf8(std::wstring(base)) + "orvane-instancia-" + std::to_string(GetCurrentProcessId()) + "-" + nombre;
}

// A missing file reads as an empty string, so comparing with the expected content also catches a
// file that was never written.
std::string contenido(const std::string& ruta) {
  auto b = plataforma::leer_archivo(ruta);
  return b ? std::string(b->begin(), b->end()) : std::string();
}

class Instancia : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The id contains the test name and the process id. The mutex, class and title names derived
    // from it ("-sim", "-sic", "-siw") are therefore unique to each test and each run.
    id_ = std::string("prueba.instancia.") + info->name() + "." + std::to_string(GetCurrentProcessId());
    salida_ = temporal(std::string(info->name()) + ".primera");
    // Removes any leftover file, so the existe and contenido checks only see this run's output.
    plataforma::borrar_archivo(salida_);
  }
  void TearDown() override { plataforma::borrar_archivo(salida_); }

  // Starts the first instance and waits for its hand-over window.
  HWND primera(Hijo& h) {
    lanzar(h, ayudante(), {L"instancia", a_utf16(id_), a_utf16(salida_)});
    EXPECT_TRUE(h.ok);
    const std::wstring clase = a_utf16(id_ + "-sic");
    const std::wstring titulo = a_utf16(id_ + "-siw");
    HWND w = nullptr;
    // Polls up to 400 times, 25 ms apart, about 10 s in all. It returns nullptr if the window
    // never appears, and every caller asserts against that.
    for (int i = 0; i < 400 && !w; ++i) {
      w = FindWindowExW(nullptr, nullptr, clase.c_str(), titulo.c_str());
      if (!w) Sleep(25);
    }
    return w;
  }
  std::string id_;
  std::string salida_;
};

TEST_F(Instancia, LaSegundaTraspasaSuCarpetaYArgumentosYTerminaConCero) {
  Hijo a;
  HWND w = primera(a);
  ASSERT_NE(w, nullptr);
  // The hand-over window never shows anything and takes no focus.
  EXPECT_EQ(
      GetWindowLongPtrW(w, GWL_EXSTYLE) & (WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW),
      WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW);
  // The window can be found while it is still being created, before it is made visible.
  for (int i = 0; i < 100 && !(GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE); ++i) Sleep(20);
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & (WS_POPUP | WS_VISIBLE), WS_POPUP | WS_VISIBLE);
  RECT r;
  GetWindowRect(w, &r);
  // The hand-over window is a zero-sized popup.
  EXPECT_EQ(r.right - r.left, 0);
  EXPECT_EQ(r.bottom - r.top, 0);

  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  std::wstring carpeta = base;
  // Drops the trailing backslash except on a drive root such as "C:\" (size 3). The folder given
  // to the second start is then the same string as the one expected in the output.
  if (carpeta.size() > 3 && carpeta.back() == L'\\') carpeta.pop_back();
  const std::string salida_b = temporal("segunda");
  Hijo b;
  const std::vector<std::wstring> args_b = {L"instancia", a_utf16(id_),   a_utf16(salida_b),
                                            L"--oculto",  L"con espacio", L"\u00F1"};
  // b starts in carpeta, and the first instance must report that folder as the one handed over.
  lanzar(b, ayudante(), args_b, carpeta);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.esperar(15000), std::optional<DWORD>(0));
  EXPECT_EQ(a.esperar(15000), std::optional<DWORD>(0));

  // The expected file is the tag 1543 on its own line, then the folder, the helper path and every
  // argument, separated by NULs. "con espacio" and ñ check that spaces and non-ASCII survive the
  // trip.
  std::string esperado = "1543\n" + a_utf8(carpeta) + '\0' + a_utf8(ayudante());
  for (const auto& arg : args_b) esperado += '\0' + a_utf8(arg);
  EXPECT_EQ(contenido(salida_), esperado);
  // salida_b is never created, which shows b took the hand-over path.
  EXPECT_FALSE(plataforma::existe(salida_b));  // the second never ran as the first
}

// The hand-over window of a running instance, made here: what it receives.
struct VentanaTraspaso {
  // Stores dwData, a newline and the raw payload into the string whose address is kept in
  // GWLP_USERDATA. It returns TRUE so the sender sees the hand-over as accepted.
  static LRESULT CALLBACK procedimiento(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_COPYDATA) return DefWindowProcW(hwnd, msg, wp, lp);
    const auto* cd = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    auto* recibido = reinterpret_cast<std::string*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    *recibido = std::to_string(cd->dwData) + "\n" + std::string(static_cast<const char*>(cd->lpData), cd->cbData);
    return TRUE;
  }
  // The class and title use the same "-sic" and "-siw" suffixes the helper searches for, so the
  // helper finds this window as the running instance.
  VentanaTraspaso(const std::string& id, std::string* recibido) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = procedimiento;
    c.hInstance = GetModuleHandleW(nullptr);
    clase = a_utf16(id + "-sic");
    c.lpszClassName = clase.c_str();
    RegisterClassExW(&c);
    hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, clase.c_str(), a_utf16(id + "-siw").c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(recibido));
  }
  // The window is destroyed before its class is unregistered, because Windows refuses to
  // unregister a class that still has windows.
  ~VentanaTraspaso() {
    DestroyWindow(hwnd);
    UnregisterClassW(clase.c_str(), GetModuleHandleW(nullptr));
  }
  std::wstring clase;
  HWND hwnd = nullptr;
};

TEST_F(Instancia, UnMutexQueNoSePuedeAbrirEsOtraInstanciaYLaSegundaTraspasa) {
  // As a running instance with administrator rights holds it for an ordinary second start: a
  // mutex whose access list grants nothing, so opening it is refused instead of reported as existing.
  PSECURITY_DESCRIPTOR sd = nullptr;
  // "D:P" is a protected DACL with no entries, so no one is granted any access to the mutex.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &sd, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  HANDLE m = CreateMutexW(&sa, TRUE, a_utf16(id_ + "-sim").c_str());
  LocalFree(sd);
  ASSERT_NE(m, nullptr);
  // Cleared first, so the code read next can only come from OpenMutexW.
  SetLastError(ERROR_SUCCESS);
  HANDLE otro = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, a_utf16(id_ + "-sim").c_str());
  const DWORD error_apertura = GetLastError();
  if (otro) CloseHandle(otro);
  ASSERT_EQ(otro, nullptr);
  // Access denied, not "not found", is the answer the helper will also get; the test checks it
  // treats that as another instance.
  ASSERT_EQ(error_apertura, static_cast<DWORD>(ERROR_ACCESS_DENIED));

  std::string recibido;
  // The window belongs to this thread, so its WM_COPYDATA is only handled while this thread pumps
  // messages.
  VentanaTraspaso ventana(id_, &recibido);
  ASSERT_NE(ventana.hwnd, nullptr);
  Hijo b;
  lanzar(b, ayudante(), {L"instancia", a_utf16(id_), a_utf16(salida_), L"--oculto"});
  ASSERT_TRUE(b.ok);
  // Its message is answered here, on this thread.
  ASSERT_TRUE(prueba_windows::bombear_hasta([&] { return b.esperar(0).has_value(); }, 15000));
  EXPECT_EQ(b.esperar(0), std::optional<DWORD>(0));
  EXPECT_EQ(recibido.substr(0, 5), "1543\n");
  EXPECT_NE(recibido.find(std::string(1, '\0') + "--oculto"), std::string::npos);
  EXPECT_FALSE(plataforma::existe(salida_));  // it never ran as the first
  CloseHandle(m);
}

TEST_F(Instancia, AceptaLaFormaConBarrasEIgnoraOtrasEtiquetas) {
  Hijo a;
  HWND w = primera(a);
  ASSERT_NE(w, nullptr);
  // Sent first with tag 7, which must be refused with FALSE; the running instance neither writes
  // its file nor exits. The same data with tag 1542 is then accepted and written as is.
  const std::string datos = "C:\\carpeta|--oculto";
  COPYDATASTRUCT cd{};
  cd.dwData = 7;
  cd.cbData = static_cast<DWORD>(datos.size());
  cd.lpData = const_cast<char*>(datos.data());
  EXPECT_EQ(SendMessageW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd)), FALSE);
  // A short pause gives a wrongly accepted message time to create the file before existe is
  // checked.
  Sleep(100);
  EXPECT_FALSE(plataforma::existe(salida_));
  EXPECT_FALSE(a.esperar(0).has_value());

  cd.dwData = 1542;
  EXPECT_EQ(SendMessageW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd)), TRUE);
  EXPECT_EQ(a.esperar(15000), std::optional<DWORD>(0));
  EXPECT_EQ(contenido(salida_), "1542\n" + datos);
}

TEST_F(Instancia, SinVentanaDeTraspasoLaSegundaTerminaConCeroTrasUnSegundo) {
  // Someone holds the name but answers no hand-over.
  HANDLE m = CreateMutexW(nullptr, TRUE, a_utf16(id_ + "-sim").c_str());
  ASSERT_NE(m, nullptr);
  Hijo b;
  const auto inicio = std::chrono::steady_clock::now();
  lanzar(b, ayudante(), {L"instancia", a_utf16(id_), a_utf16(salida_)});
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.esperar(15000), std::optional<DWORD>(0));
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count();
  // The helper must keep retrying for about a second, then exit with 0 without ever running as the
  // first instance.
  EXPECT_GE(ms, 900) << "gave up before its 40 tries";
  EXPECT_FALSE(plataforma::existe(salida_));
  CloseHandle(m);
}

TEST(Proceso, ArgumentosEnUtf8ConLosInvalidosMarcados) {
  const std::string salida = temporal("argumentos");
  Hijo h;
  // A lone high surrogate is invalid UTF-16. The expected output shows it turned into U+FFFD (EF
  // BF BD), with that line's flag set to 0.
  const std::wstring solitario(1, static_cast<wchar_t>(0xD800));
  lanzar(h, ayudante(), {L"argumentos", a_utf16(salida), L"--oculto", L"\u00B7 \U0001F600", L"a" + solitario + L"b"});
  ASSERT_TRUE(h.ok);
  ASSERT_EQ(h.esperar(15000), std::optional<DWORD>(0));
  // Each line is a validity flag, a tab and one argument in UTF-8, starting with the helper's own
  // path.
  const std::string esperado = "1\t" + a_utf8(ayudante()) + "\n1\targumentos\n1\t" + salida +
                               "\n1\t--oculto\n1\t\xC2\xB7 \xF0\x9F\x98\x80\n0\ta\xEF\xBF\xBD"
                               "b\n";
  EXPECT_EQ(contenido(salida), esperado);
  plataforma::borrar_archivo(salida);
}

TEST(Proceso, FalloFatalInformaPorStderrYTerminaConFastFail) {
  Hijo h;
  // The final true requests the child's stderr, which is read back with leer_err.
  lanzar(h, ayudante(), {L"fallo", L"error al arrancar Orvane Verurav \u00B7 Didurodo: prueba"}, L"", true);
  ASSERT_TRUE(h.ok);
  const std::string err = h.leer_err();
  // 0xC0000409 is the exit status of a process ended by fail-fast.
  EXPECT_EQ(h.esperar(15000), std::optional<DWORD>(0xC0000409));
  EXPECT_EQ(err, "error al arrancar Orvane Verurav \xC2\xB7 Didurodo: prueba\n");
}

TEST(Proceso, UnaExcepcionSinCapturarTerminaConFastFailYSuInforme) {
  const struct {
    const wchar_t* donde;
    const char* hilo;
  } casos[] = {{L"main", "main"}, {L"hilo", "<sin nombre>"}, {L"ui", "main"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(a_utf8(c.donde));
    Hijo h;
    lanzar(h, ayudante(), {L"excepcion", c.donde, L"sin pantalla"}, L"", true);
    ASSERT_TRUE(h.ok);
    const std::string err = h.leer_err();
    EXPECT_EQ(h.esperar(15000), std::optional<DWORD>(0xC0000409));
    EXPECT_EQ(err, "hilo '" + std::string(c.hilo) +
                       "' fall\xC3\xB3 por una excepci\xC3\xB3n no capturada:\nstd::runtime_error: sin pantalla\n");
  }
}

TEST(Proceso, ElHiloTieneLaPilaPedidaYSeLeEspera) {
  // Stack sizes of 1, 8 and 24 MiB.
  for (const size_t pila : {size_t{1} << 20, size_t{8} << 20, size_t{24} << 20}) {
    SCOPED_TRACE(pila);
    ULONG_PTR bajo = 0;
    ULONG_PTR alto = 0;
    bool terminado = false;
    auto r = plataforma::ejecutar_en_hilo(pila, [&] {
      // The thread's stack range from GetCurrentThreadStackLimits must equal the requested size
      // exactly.
      GetCurrentThreadStackLimits(&bajo, &alto);
      terminado = true;
    });
    ASSERT_TRUE(r.ok()) << r.error();
    // The lambda captures locals by reference, so ejecutar_en_hilo must have joined the thread
    // before returning. terminado being true right away shows that it did.
    EXPECT_TRUE(terminado);
    EXPECT_EQ(alto - bajo, pila);
  }
}

}  // namespace
