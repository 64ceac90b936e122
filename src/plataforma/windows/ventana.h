#pragma once
// A top-level Win32 window made from a window definition. It hosts no web view: the page's
// scripts, requests and messages are not served on this platform.
#include <windows.h>

#include <memory>
#include <string>

#include "marco/plataforma.h"
#include "plataforma/windows/propio.h"

namespace plataforma::windows {

class VentanaWindows final : public Ventana {
 public:
  static Resultado<std::unique_ptr<Ventana>> crear(const std::wstring& clase, const marco::DefinicionVentana& def,
                                                   const std::optional<marco::ImagenRgba>& icono,
                                                   ManejadoresVentana manejadores);
  ~VentanaWindows() override;

  const std::string& etiqueta() const override { return etiqueta_; }
  void mostrar() override;
  void ocultar() override;
  void restaurar() override;
  void enfocar() override;
  void encima(bool si) override;
  void centrar() override;
  std::string url_actual() const override { return {}; }
  void ejecutar_funcion(const std::string&, const std::string&) override {}

  HWND hwnd() const { return hwnd_; }

 private:
  VentanaWindows(std::string etiqueta, ManejadoresVentana manejadores)
      : etiqueta_(std::move(etiqueta)), manejadores_(std::move(manejadores)) {}
  static LRESULT CALLBACK procedimiento(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;

  std::string etiqueta_;
  ManejadoresVentana manejadores_;
  HWND hwnd_ = nullptr;
  IconoPropio icono_;  // released after the window that shows it
};

}  // namespace plataforma::windows
