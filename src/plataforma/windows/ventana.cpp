#include "plataforma/windows/ventana.h"

#include "plataforma/windows/clases.h"
#include "plataforma/windows/icono_nativo.h"
#include "plataforma/windows/utf16.h"

namespace plataforma::windows {

namespace {

struct Estilos {
  DWORD estilo = 0;
  DWORD extendido = 0;
};

Estilos estilos_de(const marco::DefinicionVentana& def) {
  Estilos e;
  if (def.decorada) {
    e.estilo = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (def.maximizable) e.estilo |= WS_MAXIMIZEBOX;
  } else {
    e.estilo = WS_POPUP;
  }
  if (def.minimizable) e.estilo |= WS_MINIMIZEBOX;
  if (def.redimensionable) e.estilo |= WS_THICKFRAME;
  if (def.siempre_encima) e.extendido |= WS_EX_TOPMOST;
  if (def.sin_barra_tareas) e.extendido |= WS_EX_TOOLWINDOW;
  if (def.transparente) e.extendido |= WS_EX_LAYERED;
  return e;
}

}  // namespace

Resultado<std::unique_ptr<Ventana>> VentanaWindows::crear(const std::wstring& clase,
                                                          const marco::DefinicionVentana& def,
                                                          const std::optional<marco::ImagenRgba>& icono,
                                                          ManejadoresVentana manejadores) {
  if (!registrar_clase(clase, &VentanaWindows::procedimiento)) {
    return marco::fallo(texto_error_sistema(static_cast<int>(GetLastError())));
  }
  const Estilos e = estilos_de(def);
  // The definition gives the size of the content; the frame comes on top of it.
  RECT r{0, 0, static_cast<LONG>(def.ancho), static_cast<LONG>(def.alto)};
  AdjustWindowRectEx(&r, e.estilo, FALSE, e.extendido);

  std::unique_ptr<VentanaWindows> v(new VentanaWindows(def.etiqueta, std::move(manejadores)));
  SetLastError(ERROR_SUCCESS);  // a refusal inside the creation may set none
  HWND hwnd = CreateWindowExW(e.extendido, clase.c_str(), a_utf16(def.titulo).c_str(), e.estilo, 0, 0, r.right - r.left,
                              r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), v.get());
  if (!hwnd) return marco::fallo(texto_error_sistema(static_cast<int>(GetLastError())));
  if (def.transparente) {
    // Nothing is drawn over the background, and the background is keyed out.
    SetLayeredWindowAttributes(hwnd, GetSysColor(COLOR_WINDOW), 0, LWA_COLORKEY);
  }
  if (icono) {
    v->icono_ = icono_desde_rgba(*icono);
    if (v->icono_) {
      SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(v->icono_.valor()));
      SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(v->icono_.valor()));
    }
  }
  if (def.centrada) v->centrar();
  if (def.visible) ShowWindow(hwnd, def.enfocada ? SW_SHOW : SW_SHOWNOACTIVATE);
  return std::unique_ptr<Ventana>(std::move(v));
}

VentanaWindows::~VentanaWindows() {
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

LRESULT CALLBACK VentanaWindows::procedimiento(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == WM_NCCREATE) {
    auto* v = static_cast<VentanaWindows*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    v->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(v));
  }
  auto* v = reinterpret_cast<VentanaWindows*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (v) {
    switch (msg) {
      case WM_CLOSE:
        if (v->manejadores_.al_cerrar && v->manejadores_.al_cerrar(*v)) return 0;  // refused: not destroyed
        break;                                                                     // DefWindowProc destroys it
      case WM_NCDESTROY:
        v->hwnd_ = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        break;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void VentanaWindows::mostrar() {
  if (hwnd_ && !IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_SHOW);
}

void VentanaWindows::ocultar() {
  if (hwnd_ && IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_HIDE);
}

void VentanaWindows::restaurar() {
  if (hwnd_ && IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
}

void VentanaWindows::enfocar() {
  if (!hwnd_ || !IsWindowVisible(hwnd_) || IsIconic(hwnd_) || GetForegroundWindow() == hwnd_) return;
  if (SetForegroundWindow(hwnd_)) return;
  // Windows lets a program that just received input take the foreground: a press and release of
  // Alt counts as such input.
  INPUT alt[2]{};
  alt[0].type = INPUT_KEYBOARD;
  alt[0].ki.wVk = VK_MENU;
  alt[1].type = INPUT_KEYBOARD;
  alt[1].ki.wVk = VK_MENU;
  alt[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, alt, sizeof(INPUT));
  SetForegroundWindow(hwnd_);
}

void VentanaWindows::encima(bool si) {
  if (!hwnd_) return;
  SetWindowPos(hwnd_, si ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

void VentanaWindows::centrar() {
  if (!hwnd_) return;
  RECT r;
  if (!GetWindowRect(hwnd_, &r)) return;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info)) return;
  const RECT& t = info.rcWork;
  const LONG ancho = r.right - r.left;
  const LONG alto = r.bottom - r.top;
  const LONG x = t.left + ((t.right - t.left) - ancho) / 2;
  const LONG y = t.top + ((t.bottom - t.top) - alto) / 2;
  SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace plataforma::windows
