// The default window icon: the program's icon group 32512 read back as RGBA.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "marco/plataforma.h"
#include "plataforma/windows/propio.h"

namespace plataforma {

namespace {

constexpr int kRecursoIcono = 32512;

// Reads a bitmap as top-down 32-bit pixels; the number of scan lines copied (0 on failure).
int leer_pixeles(HBITMAP bitmap, int ancho, int alto, std::vector<uint8_t>& pixeles) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = ancho;
  info.bmiHeader.biHeight = -alto;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  pixeles.assign(static_cast<size_t>(ancho) * static_cast<size_t>(alto) * 4, 0);
  windows::DcMemoriaPropio dc(CreateCompatibleDC(nullptr));
  if (!dc) return 0;
  const int lineas = GetDIBits(dc.valor(), bitmap, 0, static_cast<UINT>(alto), pixeles.data(), &info, DIB_RGB_COLORS);
  return lineas > 0 ? lineas : 0;
}

}  // namespace

std::optional<marco::ImagenRgba> icono_por_defecto() {
  int ancho = GetSystemMetrics(SM_CXICON);
  int alto = GetSystemMetrics(SM_CYICON);
  if (ancho <= 0) ancho = 32;
  if (alto <= 0) alto = 32;

  HMODULE modulo = GetModuleHandleW(nullptr);
  if (!modulo) return std::nullopt;
  windows::IconoPropio icono(static_cast<HICON>(
      LoadImageW(modulo, MAKEINTRESOURCEW(kRecursoIcono), IMAGE_ICON, ancho, alto, LR_DEFAULTCOLOR)));
  if (!icono) return std::nullopt;

  ICONINFO info{};
  if (!GetIconInfo(icono.valor(), &info)) return std::nullopt;
  // GetIconInfo hands over copies of both bitmaps.
  const windows::BitmapPropio bitmap_color(info.hbmColor);
  const windows::BitmapPropio bitmap_mascara(info.hbmMask);

  std::vector<uint8_t> color;
  if (!bitmap_color || leer_pixeles(bitmap_color.valor(), ancho, alto, color) < alto) return std::nullopt;
  bool sin_alfa = true;
  for (size_t i = 3; i < color.size(); i += 4) {
    if (color[i] != 0) {
      sin_alfa = false;
      break;
    }
  }
  if (sin_alfa) {
    // An icon without alpha: its mask says which pixels are drawn (mask 0 = opaque).
    std::vector<uint8_t> mascara;
    const int lineas = bitmap_mascara ? leer_pixeles(bitmap_mascara.valor(), ancho, alto, mascara) : 0;
    if (lineas == 0) return std::nullopt;
    const size_t n = std::min(color.size(), static_cast<size_t>(lineas) * static_cast<size_t>(ancho) * 4);
    for (size_t i = 0; i < n; i += 4) color[i + 3] = mascara[i] == 0 ? 255 : 0;
  }
  for (size_t i = 0; i + 3 < color.size(); i += 4) std::swap(color[i], color[i + 2]);
  return marco::ImagenRgba{static_cast<uint32_t>(ancho), static_cast<uint32_t>(alto), std::move(color)};
}

}  // namespace plataforma
