// One running instance per Windows session: a named mutex, and a hidden hand-over window that a
// second start finds and sends its start to with WM_COPYDATA.
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "marco/plataforma.h"
#include "plataforma/windows/clases.h"
#include "plataforma/windows/propio.h"
#include "plataforma/windows/utf16.h"

namespace plataforma {

namespace {

using AlTraspaso = std::function<void(const Traspaso&)>;

LRESULT CALLBACK procedimiento_traspaso(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  } else if (msg == WM_COPYDATA) {
    const auto* datos = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    auto* al_traspaso = reinterpret_cast<AlTraspaso*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!datos || !al_traspaso) return FALSE;
    if (datos->dwData != etiqueta_traspaso_nul && datos->dwData != etiqueta_traspaso_barras) return FALSE;
    Traspaso t;
    t.etiqueta = static_cast<uint32_t>(datos->dwData);
    if (datos->lpData && datos->cbData > 0) {
      const auto* p = static_cast<const uint8_t*>(datos->lpData);
      t.datos.assign(p, p + datos->cbData);
    }
    (*al_traspaso)(t);
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void entregar(const std::wstring& clase, const std::wstring& titulo, const Traspaso& traspaso) {
  HWND destino = nullptr;
  for (int intento = 0; intento < intentos_traspaso; ++intento) {
    destino = FindWindowExW(nullptr, nullptr, clase.c_str(), titulo.c_str());
    if (destino) break;
    if (intento + 1 < intentos_traspaso) Sleep(static_cast<DWORD>(pausa_entre_intentos_traspaso.count()));
  }
  if (!destino) return;
  // The running instance is about to bring its window forward: let it.
  DWORD proceso = 0;
  GetWindowThreadProcessId(destino, &proceso);
  if (proceso != 0) AllowSetForegroundWindow(proceso);
  COPYDATASTRUCT datos{};
  datos.dwData = traspaso.etiqueta;
  datos.cbData = static_cast<DWORD>(traspaso.datos.size());
  datos.lpData = const_cast<uint8_t*>(traspaso.datos.data());
  DWORD_PTR respuesta = 0;
  // The answer, a time-out and a failure all end the same way. A message that the running
  // instance has not taken in when the wait runs out is withdrawn by the system, so a hand-over
  // given up on is never acted on later.
  SendMessageTimeoutW(destino, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&datos), SMTO_NORMAL,
                      static_cast<UINT>(espera_traspaso.count()), &respuesta);
}

// The running instance's claim: the mutex it owns and the hand-over window. Letting go of it
// destroys the window, so that no message reaches the handler after it is gone, and frees the
// mutex's name for the next start.
class ReclamoWindows final : public ReclamoInstancia {
 public:
  ReclamoWindows(windows::HandlePropio mutex, HWND ventana, std::unique_ptr<AlTraspaso> manejador)
      : mutex_(std::move(mutex)), ventana_(ventana), manejador_(std::move(manejador)) {}
  ~ReclamoWindows() override {
    SetWindowLongPtrW(ventana_, GWLP_USERDATA, 0);
    DestroyWindow(ventana_);
    ReleaseMutex(mutex_.valor());
  }

 private:
  windows::HandlePropio mutex_;
  HWND ventana_;
  std::unique_ptr<AlTraspaso> manejador_;
};

}  // namespace

Resultado<Arranque> instancia_unica(const std::string& identificador, const Traspaso& traspaso,
                                    std::function<void(const Traspaso&)> al_traspaso) {
  // Names without the "Global\" prefix: one instance per session, not per machine.
  const std::wstring id = windows::a_utf16(identificador);
  const std::wstring nombre_mutex = id + L"-sim";
  const std::wstring clase = id + L"-sic";
  const std::wstring titulo = id + L"-siw";

  windows::HandlePropio mutex(CreateMutexW(nullptr, TRUE, nombre_mutex.c_str()));
  const DWORD error = GetLastError();
  // A running instance with administrator rights owns a mutex that an ordinary start may not
  // open: refused access means it exists as surely as ERROR_ALREADY_EXISTS does.
  if (error == ERROR_ALREADY_EXISTS || (!mutex && error == ERROR_ACCESS_DENIED)) {
    mutex.reiniciar();
    entregar(clase, titulo, traspaso);
    return Arranque{};
  }
  if (!mutex) return marco::fallo(texto_error_sistema(static_cast<int>(error)));

  if (!windows::registrar_clase(clase, procedimiento_traspaso)) {
    return marco::fallo(texto_error_sistema(static_cast<int>(GetLastError())));
  }
  auto manejador = std::make_unique<AlTraspaso>(std::move(al_traspaso));
  SetLastError(ERROR_SUCCESS);  // a refusal inside the creation may set none
  HWND ventana = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW, clase.c_str(),
                                 titulo.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), manejador.get());
  if (!ventana) return marco::fallo(texto_error_sistema(static_cast<int>(GetLastError())));
  // A second start without administrator rights must still reach an elevated instance.
  ChangeWindowMessageFilterEx(ventana, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  return Arranque{Instancia::primera,
                  std::make_unique<ReclamoWindows>(std::move(mutex), ventana, std::move(manejador))};
}

}  // namespace plataforma
