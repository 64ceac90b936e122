// The default window icon read back from the program's icon resource 32512. This file is built
// into three programs: one whose icon has alpha (ICONO_CASO 1), one whose icon has none and
// takes it from its mask (2), and one without an icon (3).
#include <windows.h>

#include <gtest/gtest.h>

#include "marco/plataforma.h"
#include "patron_icono.h"

namespace {

using patron_icono::kLado;

#if ICONO_CASO == 1 || ICONO_CASO == 2
TEST(IconoPorDefecto, DaLosPixelesDelRecursoEnRgba) {
  ASSERT_EQ(GetSystemMetrics(SM_CXICON), kLado);
  auto icono = plataforma::icono_por_defecto();
  ASSERT_TRUE(icono.has_value());
  ASSERT_EQ(icono->ancho, static_cast<uint32_t>(kLado));
  ASSERT_EQ(icono->alto, static_cast<uint32_t>(kLado));
  ASSERT_EQ(icono->rgba.size(), static_cast<size_t>(kLado * kLado * 4));
  int distintos = 0;
  for (int y = 0; y < kLado; ++y) {
    for (int x = 0; x < kLado; ++x) {
      const uint8_t* p = &icono->rgba[static_cast<size_t>((y * kLado + x) * 4)];
#if ICONO_CASO == 1
      const auto e = patron_icono::con_alfa(x, y);
      const uint8_t alfa = e.a;
#else
      const auto e = patron_icono::sin_alfa(x, y);
      const uint8_t alfa = patron_icono::transparente(x, y) ? 0 : 255;
#endif
      const bool igual = p[3] == alfa && (alfa == 0 || (p[0] == e.r && p[1] == e.g && p[2] == e.b));
      if (!igual && distintos++ < 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " "
                      << int(p[3]) << ", expected " << int(e.r) << " " << int(e.g) << " " << int(e.b) << " "
                      << int(alfa);
      }
    }
  }
  EXPECT_EQ(distintos, 0);
}
#else
TEST(IconoPorDefecto, SinRecursoNoHayIcono) { EXPECT_FALSE(plataforma::icono_por_defecto().has_value()); }
#endif

}  // namespace
