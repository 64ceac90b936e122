#include "plataforma/windows/icono_nativo.h"

#include <cstring>
#include <vector>

namespace plataforma::windows {

HICON icono_desde_rgba(const marco::ImagenRgba& imagen) {
  const size_t pixeles = static_cast<size_t>(imagen.ancho) * imagen.alto;
  if (pixeles == 0 || imagen.ancho > 4096 || imagen.alto > 4096 || imagen.rgba.size() != pixeles * 4) {
    return nullptr;
  }
  BITMAPV5HEADER cab{};
  cab.bV5Size = sizeof cab;
  cab.bV5Width = static_cast<LONG>(imagen.ancho);
  cab.bV5Height = -static_cast<LONG>(imagen.alto);
  cab.bV5Planes = 1;
  cab.bV5BitCount = 32;
  cab.bV5Compression = BI_BITFIELDS;
  cab.bV5RedMask = 0x00FF0000;
  cab.bV5GreenMask = 0x0000FF00;
  cab.bV5BlueMask = 0x000000FF;
  cab.bV5AlphaMask = 0xFF000000;

  HDC dc = GetDC(nullptr);
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&cab), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!color || !bits) {
    if (color) DeleteObject(color);
    return nullptr;
  }
  auto* destino = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < pixeles; ++i) {
    destino[i * 4 + 0] = imagen.rgba[i * 4 + 2];
    destino[i * 4 + 1] = imagen.rgba[i * 4 + 1];
    destino[i * 4 + 2] = imagen.rgba[i * 4 + 0];
    destino[i * 4 + 3] = imagen.rgba[i * 4 + 3];
  }
  // With an alpha channel the mask is not used for drawing, but an icon needs one.
  std::vector<uint8_t> ceros(((imagen.ancho + 15) / 16) * 2 * imagen.alto, 0);
  HBITMAP mascara = CreateBitmap(static_cast<int>(imagen.ancho), static_cast<int>(imagen.alto), 1, 1, ceros.data());
  HICON icono = nullptr;
  if (mascara) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mascara;
    icono = CreateIconIndirect(&info);
    DeleteObject(mascara);
  }
  DeleteObject(color);
  return icono;
}

}  // namespace plataforma::windows
