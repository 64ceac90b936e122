#include "plataforma/windows/bandeja.h"

#include <algorithm>

#include "plataforma/windows/clases.h"
#include "plataforma/windows/icono_nativo.h"
#include "plataforma/windows/utf16.h"

namespace plataforma::windows {

NOTIFYICONDATAW BandejaWindows::datos_icono(HWND hwnd, const DefinicionBandeja& def) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = hwnd;
  d.uID = kIdIcono;
  d.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
  d.uCallbackMessage = kMensajeIcono;
  const std::wstring tip = a_utf16(def.descripcion);
  const size_t n = std::min(tip.size(), std::size(d.szTip) - 1);
  std::copy_n(tip.begin(), n, d.szTip);
  d.szTip[n] = L'\0';
  return d;
}

Resultado<std::unique_ptr<BandejaWindows>> BandejaWindows::crear(const std::wstring& clase, DefinicionBandeja def) {
  if (!registrar_clase(clase, &BandejaWindows::procedimiento)) {
    return marco::fallo("cannot create the notification-area icon: " +
                        texto_error_sistema(static_cast<int>(GetLastError())));
  }
  std::unique_ptr<BandejaWindows> b(new BandejaWindows(std::move(def)));
  // A hidden top-level window: it receives the icon's notifications and owns the menu while it
  // is open.
  SetLastError(ERROR_SUCCESS);  // a refusal inside the creation may set none
  HWND hwnd = CreateWindowExW(0, clase.c_str(), a_utf16(b->def_.id).c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                              nullptr, GetModuleHandleW(nullptr), b.get());
  if (!hwnd) {
    return marco::fallo("cannot create the notification-area icon: " +
                        texto_error_sistema(static_cast<int>(GetLastError())));
  }

  // Explorer runs without administrator rights: an elevated program must let its message in.
  if (const UINT m = mensaje_barra_creada()) ChangeWindowMessageFilterEx(hwnd, m, MSGFLT_ALLOW, nullptr);

  b->menu_.reiniciar(CreatePopupMenu());
  if (!b->menu_) return marco::fallo("cannot create the tray menu");
  for (size_t i = 0; i < b->def_.menu.size(); ++i) {
    if (!AppendMenuW(b->menu_.valor(), MF_STRING, static_cast<UINT_PTR>(i + 1),
                     a_utf16(b->def_.menu[i].texto).c_str())) {
      return marco::fallo("cannot create the menu item " + b->def_.menu[i].id);
    }
  }

  if (b->def_.imagen) b->icono_ = icono_desde_rgba(*b->def_.imagen);
  if (!b->anadir()) return marco::fallo("cannot add the icon to the notification area");
  return b;
}

UINT BandejaWindows::mensaje_barra_creada() {
  static const UINT mensaje = RegisterWindowMessageW(L"TaskbarCreated");
  return mensaje;
}

bool BandejaWindows::anadir() {
  NOTIFYICONDATAW d = datos_icono(hwnd_, def_);
  if (icono_) {
    d.uFlags |= NIF_ICON;
    d.hIcon = icono_.valor();
  }
  // A taskbar made again without a restart of Explorer may still show the icon: then it is
  // brought up to date instead.
  if (!Shell_NotifyIconW(NIM_ADD, &d) && !(anadido_ && Shell_NotifyIconW(NIM_MODIFY, &d))) return false;
  anadido_ = true;
  d.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &d);
  return true;
}

BandejaWindows::~BandejaWindows() {
  if (anadido_) {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd_;
    d.uID = kIdIcono;
    Shell_NotifyIconW(NIM_DELETE, &d);
  }
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

LRESULT CALLBACK BandejaWindows::procedimiento(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == WM_NCCREATE) {
    auto* b = static_cast<BandejaWindows*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    b->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(b));
  }
  auto* b = reinterpret_cast<BandejaWindows*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (b) {
    if (msg == kMensajeIcono) {
      // With NOTIFYICON_VERSION_4 the low word is the event and the high word the icon's id; with
      // the older form the whole value is the event.
      b->al_icono(LOWORD(lp));
      return 0;
    }
    if (msg == WM_COMMAND && HIWORD(wp) == 0) {
      const size_t i = LOWORD(wp);
      if (i >= 1 && i <= b->def_.menu.size() && b->def_.al_elegir) b->def_.al_elegir(b->def_.menu[i - 1].id);
      return 0;
    }
    if (msg == mensaje_barra_creada() && msg != 0) {
      // Failures are ignored: the next time the taskbar is made it is tried again.
      b->anadir();
      return 0;
    }
    if (msg == WM_NCDESTROY) {
      b->hwnd_ = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void BandejaWindows::al_icono(UINT evento) {
  switch (evento) {
    case WM_LBUTTONUP:
      if (def_.al_pulsar) def_.al_pulsar(EventoIcono::clic_izquierdo_soltado);
      break;
    case WM_RBUTTONUP:
      if (def_.al_pulsar) def_.al_pulsar(EventoIcono::otro);
      mostrar_menu();
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEMOVE:
      if (def_.al_pulsar) def_.al_pulsar(EventoIcono::otro);
      break;
    default:
      break;
  }
}

void BandejaWindows::mostrar_menu() {
  if (!menu_ || !hwnd_) return;
  POINT p{};
  GetCursorPos(&p);
  // The menu closes when it loses the focus only if its owner is in the foreground.
  SetForegroundWindow(hwnd_);
  TrackPopupMenu(menu_.valor(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, p.x, p.y, 0, hwnd_, nullptr);
  PostMessageW(hwnd_, WM_NULL, 0, 0);
}

}  // namespace plataforma::windows
