#pragma once
// The pixels of the test icons, shared by the program that writes them and the tests that read
// them back. 32 x 32, the icon size Windows asks for by default.
#include <cstdint>

namespace patron_icono {

constexpr int kLado = 32;

struct Pixel {
  uint8_t r, g, b, a;
};

// The icon with an alpha channel: every colour and alpha value differs along the image.
inline Pixel con_alfa(int x, int y) {
  return Pixel{static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 8), static_cast<uint8_t>(200 - x - y),
               static_cast<uint8_t>(x < 4 ? 0 : (y < 4 ? 128 : 255))};
}

// The icon without alpha: its colour, and whether its mask marks the pixel transparent.
inline Pixel sin_alfa(int x, int y) {
  return Pixel{static_cast<uint8_t>(255 - x * 8), static_cast<uint8_t>(40 + y), static_cast<uint8_t>(x * 4), 0};
}
inline bool transparente(int x, int y) { return x < 8 || y >= 28; }

}  // namespace patron_icono
