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

// The calls that release each kind of handle.
inline void cerrar_handle(HANDLE h) { CloseHandle(h); }
inline void cerrar_clave(HKEY h) { RegCloseKey(h); }
inline void borrar_dc(HDC h) { DeleteDC(h); }  // made by CreateCompatibleDC
inline void borrar_bitmap(HBITMAP h) { DeleteObject(h); }
inline void destruir_icono(HICON h) { DestroyIcon(h); }  // made or loaded without LR_SHARED
inline void destruir_menu(HMENU h) { DestroyMenu(h); }
template <typename T>
void liberar_local(T h) {  // memory the system hands back for LocalFree
  LocalFree(h);
}

// Kinds whose empty value is null.
template <typename T, void (*Liberar)(T)>
struct RasgosNulo {
  using Tipo = T;
  static Tipo vacio() { return nullptr; }
  static void liberar(Tipo h) { Liberar(h); }
};
// CreateFileW gives INVALID_HANDLE_VALUE, not null, on failure.
struct RasgosArchivo {
  using Tipo = HANDLE;
  static Tipo vacio() { return INVALID_HANDLE_VALUE; }
  static void liberar(Tipo h) { cerrar_handle(h); }
};

using HandlePropio = Propio<RasgosNulo<HANDLE, cerrar_handle>>;  // mutexes, threads, events
using ArchivoPropio = Propio<RasgosArchivo>;
using ClavePropia = Propio<RasgosNulo<HKEY, cerrar_clave>>;
using DcMemoriaPropio = Propio<RasgosNulo<HDC, borrar_dc>>;
using BitmapPropio = Propio<RasgosNulo<HBITMAP, borrar_bitmap>>;
using IconoPropio = Propio<RasgosNulo<HICON, destruir_icono>>;
using MenuPropio = Propio<RasgosNulo<HMENU, destruir_menu>>;
template <typename T>
using MemoriaLocalPropia = Propio<RasgosNulo<T, liberar_local<T>>>;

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
