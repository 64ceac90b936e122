// The event loop of the UI thread, work handed to it from other threads, and the windows and
// notification-area icon it owns.
#include <windows.h>

#include <deque>
#include <mutex>

#include "marco/plataforma.h"
#include "plataforma/windows/bandeja.h"
#include "plataforma/windows/clases.h"
#include "plataforma/windows/utf16.h"
#include "plataforma/windows/ventana.h"

namespace plataforma {

namespace {

constexpr UINT kMensajeTrabajo = WM_APP + 1;
constexpr UINT kMensajeSalir = WM_APP + 2;

class MotorWindows final : public Motor {
 public:
  explicit MotorWindows(std::string identificador) : id_(windows::a_utf16(identificador)) {}
  ~MotorWindows() override {
    bandeja_.reset();
    if (mensajes_) {
      SetWindowLongPtrW(mensajes_, GWLP_USERDATA, 0);
      DestroyWindow(mensajes_);
    }
  }

  Resultado<void> iniciar() override {
    const std::wstring clase = id_ + L"-motor";
    if (!windows::registrar_clase(clase, &MotorWindows::procedimiento)) {
      return marco::fallo("cannot create the event loop: " + texto_error_sistema(static_cast<int>(GetLastError())));
    }
    // A message-only window: it receives the work posted to the UI thread in order.
    SetLastError(ERROR_SUCCESS);  // a refusal inside the creation may set none
    mensajes_ =
        CreateWindowExW(0, clase.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
    if (!mensajes_) {
      return marco::fallo("cannot create the event loop: " + texto_error_sistema(static_cast<int>(GetLastError())));
    }
    return {};
  }

  bool publicar(std::function<void()> trabajo) override {
    std::lock_guard<std::mutex> l(m_);
    if (terminado_ || !mensajes_) return false;
    cola_.push_back(std::move(trabajo));
    // One message per piece of work, posted under the lock: the order of the queue is the order
    // of the messages.
    if (!PostMessageW(mensajes_, kMensajeTrabajo, 0, 0)) {
      cola_.pop_back();
      return false;
    }
    return true;
  }

  int ejecutar(std::function<void()> al_empezar) override {
    if (al_empezar) al_empezar();
    MSG msg{};
    int codigo = 0;
    for (;;) {
      const BOOL r = GetMessageW(&msg, nullptr, 0, 0);
      if (r == 0) {
        codigo = static_cast<int>(msg.wParam);
        break;
      }
      if (r == -1) {
        codigo = 1;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    {
      std::lock_guard<std::mutex> l(m_);
      terminado_ = true;
      cola_.clear();
    }
    // The icon leaves the notification area with the program.
    bandeja_.reset();
    return codigo;
  }

  void salir(int codigo) override {
    // Once the loop has ended there is nothing left to end: the application has its code already.
    std::lock_guard<std::mutex> l(m_);
    if (!terminado_ && mensajes_) {
      PostMessageW(mensajes_, kMensajeSalir, static_cast<WPARAM>(static_cast<unsigned>(codigo)), 0);
    }
  }

  std::string origen_local() const override { return "didurodo://local"; }

  Resultado<std::unique_ptr<Ventana>> crear_ventana(const marco::DefinicionVentana& def,
                                                    const std::vector<std::string>&,
                                                    const std::optional<marco::ImagenRgba>& icono,
                                                    ManejadoresVentana manejadores) override {
    return windows::VentanaWindows::crear(id_ + L"-ventana", def, icono, std::move(manejadores));
  }

  Resultado<void> crear_bandeja(DefinicionBandeja def) override {
    auto b = windows::BandejaWindows::crear(id_ + L"-bandeja", std::move(def));
    if (!b) return marco::fallo(b.error());
    bandeja_ = std::move(b.valor());
    return {};
  }

 private:
  // Like every window procedure of the backend, noexcept: an exception must not unwind through the
  // system's frames, where it could be swallowed; it ends the process right here instead.
  static LRESULT CALLBACK procedimiento(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (msg == WM_NCCREATE) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    auto* motor = reinterpret_cast<MotorWindows*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (motor && msg == kMensajeTrabajo) {
      std::function<void()> trabajo;
      {
        std::lock_guard<std::mutex> l(motor->m_);
        if (motor->cola_.empty()) return 0;
        trabajo = std::move(motor->cola_.front());
        motor->cola_.pop_front();
      }
      if (trabajo) trabajo();
      return 0;
    }
    if (msg == kMensajeSalir) {
      PostQuitMessage(static_cast<int>(wp));
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  std::wstring id_;
  HWND mensajes_ = nullptr;
  std::mutex m_;
  std::deque<std::function<void()>> cola_;
  bool terminado_ = false;
  std::unique_ptr<windows::BandejaWindows> bandeja_;
};

}  // namespace

std::unique_ptr<Motor> crear_motor(const marco::Configuracion& config) {
  return std::make_unique<MotorWindows>(config.identificador);
}

}  // namespace plataforma
