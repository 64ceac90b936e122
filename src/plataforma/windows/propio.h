#pragma once
// Owners of Win32 handles: each one releases its handle with the call that matches how it was
// obtained, once, on every path out of the scope that holds it.
#include <windows.h>

#include <utility>

namespace plataforma::windows {

// `Rasgos` names the handle type, its empty value and how it is released.
template <typename Rasgos>
class Propio {
 public:
  using Tipo = typename Rasgos::Tipo;

  Propio() = default;
  explicit Propio(Tipo h) : h_(h) {}
  ~Propio() { reiniciar(); }
  Propio(Propio&& otro) noexcept : h_(otro.soltar()) {}
  Propio& operator=(Propio&& otro) noexcept {
    if (this != &otro) reiniciar(otro.soltar());
    return *this;
  }
  Propio(const Propio&) = delete;
  Propio& operator=(const Propio&) = delete;

  Tipo valor() const { return h_; }
  explicit operator bool() const { return h_ != Rasgos::vacio(); }
  // Gives the handle up without releasing it.
  Tipo soltar() { return std::exchange(h_, Rasgos::vacio()); }
  void reiniciar(Tipo h = Rasgos::vacio()) {
    if (h_ != Rasgos::vacio()) Rasgos::liberar(h_);
    h_ = h;
  }
  // For calls that hand a new handle back through a pointer: the old one is released first.
  Tipo* salida() {
    reiniciar();
    return &h_;
  }

 private:
  Tipo h_ = Rasgos::vacio();
};

struct RasgosHandle {  // kernel objects: mutexes, threads, events
  using Tipo = HANDLE;
  static Tipo vacio() { return nullptr; }
  static void liberar(Tipo h) { CloseHandle(h); }
};
struct RasgosArchivo {  // CreateFileW gives INVALID_HANDLE_VALUE, not null, on failure
  using Tipo = HANDLE;
  static Tipo vacio() { return INVALID_HANDLE_VALUE; }
  static void liberar(Tipo h) { CloseHandle(h); }
};
struct RasgosClave {
  using Tipo = HKEY;
  static Tipo vacio() { return nullptr; }
  static void liberar(Tipo h) { RegCloseKey(h); }
};
struct RasgosDcMemoria {  // CreateCompatibleDC
  using Tipo = HDC;
  static Tipo vacio() { return nullptr; }
  static void liberar(Tipo h) { DeleteDC(h); }
};
struct RasgosBitmap {
  using Tipo = HBITMAP;
  static Tipo vacio() { return nullptr; }
  static void liberar(Tipo h) { DeleteObject(h); }
};
struct RasgosIcono {  // icons made or loaded without LR_SHARED
  using Tipo = HICON;
  static Tipo vacio() { return nullptr; }
  static void liberar(Tipo h) { DestroyIcon(h); }
};
struct RasgosMenu {
  using Tipo = HMENU;
  static Tipo vacio() { return nullptr; }
  static void liberar(Tipo h) { DestroyMenu(h); }
};
template <typename T>
struct RasgosMemoriaLocal {  // memory the system hands back for LocalFree
  using Tipo = T;
  static Tipo vacio() { return nullptr; }
  static void liberar(Tipo h) { LocalFree(h); }
};

using HandlePropio = Propio<RasgosHandle>;
using ArchivoPropio = Propio<RasgosArchivo>;
using ClavePropia = Propio<RasgosClave>;
using DcMemoriaPropio = Propio<RasgosDcMemoria>;
using BitmapPropio = Propio<RasgosBitmap>;
using IconoPropio = Propio<RasgosIcono>;
using MenuPropio = Propio<RasgosMenu>;
template <typename T>
using MemoriaLocalPropia = Propio<RasgosMemoriaLocal<T>>;

// A device context of the screen or a window, taken with GetDC and given back with ReleaseDC.
class DcPrestado {
 public:
  explicit DcPrestado(HWND ventana) : ventana_(ventana), dc_(GetDC(ventana)) {}
  ~DcPrestado() {
    if (dc_) ReleaseDC(ventana_, dc_);
  }
  DcPrestado(const DcPrestado&) = delete;
  DcPrestado& operator=(const DcPrestado&) = delete;
  HDC valor() const { return dc_; }

 private:
  HWND ventana_;
  HDC dc_;
};

}  // namespace plataforma::windows
