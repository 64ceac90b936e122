#pragma once
// The notification-area icon with its menu: right button opens the menu, every mouse event of the
// icon goes to the definition's handler. The icon is put back whenever the taskbar is made again.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include "marco/plataforma.h"
#include "plataforma/windows/propio.h"

namespace plataforma::windows {

class BandejaWindows {
 public:
  static Resultado<std::unique_ptr<BandejaWindows>> crear(const std::wstring& clase, DefinicionBandeja def);
  ~BandejaWindows();
  BandejaWindows(const BandejaWindows&) = delete;
  BandejaWindows& operator=(const BandejaWindows&) = delete;

  // The icon's data as given to the shell (without image).
  static NOTIFYICONDATAW datos_icono(HWND hwnd, const DefinicionBandeja& def);

  static constexpr UINT kMensajeIcono = WM_APP + 1;
  static constexpr UINT kIdIcono = 1;
  // What Explorer sends to every top-level window once it has made the taskbar again (after it
  // restarted, for one): the icons it showed before are gone. 0 when the system gives none.
  static UINT mensaje_barra_creada();

 private:
  explicit BandejaWindows(DefinicionBandeja def) : def_(std::move(def)) {}
  static LRESULT CALLBACK procedimiento(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;
  bool anadir();
  void al_icono(UINT evento);
  void mostrar_menu();

  DefinicionBandeja def_;
  HWND hwnd_ = nullptr;
  MenuPropio menu_;
  IconoPropio icono_;
  bool anadido_ = false;
};

}  // namespace plataforma::windows
