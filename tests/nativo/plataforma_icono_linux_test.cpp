// The default window icon of the Linux backend: the program's own PNG, decoded to RGBA.
#include <gtest/gtest.h>

#include "marco/plataforma.h"

namespace {

TEST(IconoLinux, ElIconoPropioSeDecodificaARgba) {
  const auto icono = plataforma::icono_por_defecto();
  ASSERT_TRUE(icono.has_value());
  ASSERT_EQ(icono->ancho, 128u);
  ASSERT_EQ(icono->alto, 128u);
  ASSERT_EQ(icono->rgba.size(), size_t{128} * 128 * 4);
  auto pixel = [&](uint32_t x, uint32_t y) { return &icono->rgba[(y * icono->ancho + x) * 4]; };
  // Transparent corner outside the rounded square; the gradient is opaque and bluish; the
  // clock's hands (the centre) are white.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  const uint8_t* fondo = pixel(25, 64);
  EXPECT_EQ(fondo[3], 255);
  EXPECT_GT(fondo[2], fondo[1]);
  const uint8_t* centro = pixel(64, 64);
  EXPECT_EQ(centro[0], 255);
  EXPECT_EQ(centro[1], 255);
  EXPECT_EQ(centro[2], 255);
  EXPECT_EQ(centro[3], 255);
}

}  // namespace
