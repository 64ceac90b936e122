#include "plataforma/windows/icono_nativo.h"

#include <cstring>
#include <vector>

namespace plataforma::windows {

IconoPropio icono_desde_rgba(const marco::ImagenRgba& imagen) {
  const size_t pixeles = static_cast<size_t>(imagen.ancho) * imagen.alto;
  if (pixeles == 0 || imagen.ancho > 4096 || imagen.alto > 4096 || imagen.rgba.size() != pixeles * 4) {
    return {};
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

  void* bits = nullptr;
  BitmapPropio color;
  {
    const DcPrestado pantalla(nullptr);
    color.reiniciar(
        CreateDIBSection(pantalla.valor(), reinterpret_cast<BITMAPINFO*>(&cab), DIB_RGB_COLORS, &bits, nullptr, 0));
  }
  if (!color || !bits) return {};
  auto* destino = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < pixeles; ++i) {
    destino[i * 4 + 0] = imagen.rgba[i * 4 + 2];
    destino[i * 4 + 1] = imagen.rgba[i * 4 + 1];
    destino[i * 4 + 2] = imagen.rgba[i * 4 + 0];
    destino[i * 4 + 3] = imagen.rgba[i * 4 + 3];
  }
  // With an alpha channel the mask is not used for drawing, but an icon needs one.
  std::vector<uint8_t> ceros(((imagen.ancho + 15) / 16) * 2 * imagen.alto, 0);
  const BitmapPropio mascara(
      CreateBitmap(static_cast<int>(imagen.ancho), static_cast<int>(imagen.alto), 1, 1, ceros.data()));
  if (!mascara) return {};
  // The icon gets copies of both bitmaps.
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.valor();
  info.hbmMask = mascara.valor();
  return IconoPropio(CreateIconIndirect(&info));
}

}  // namespace plataforma::windows
