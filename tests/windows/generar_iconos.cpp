// Writes the test icons (bitmap entries, not PNG): alfa.ico, 32-bit with alpha, and
// mascara.ico, 24-bit whose transparency is in its mask alone.
//
//   generar_iconos CARPETA
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "patron_icono.h"

namespace {

using patron_icono::kLado;

// Appends only the low 16 bits of x, low byte first, which is the byte order of every icon and
// bitmap header field written here; le32 builds on it as two such halves.
void le16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(x & 0xff);
  v.push_back((x >> 8) & 0xff);
}
void le32(std::vector<uint8_t>& v, uint32_t x) {
  le16(v, x & 0xffff);
  le16(v, x >> 16);
}

// One icon file with one bitmap entry. Rows are stored bottom-up; the AND mask has 1 for
// transparent, rows padded to 4 bytes.
std::vector<uint8_t> icono(int bits, bool con_alfa) {
  std::vector<uint8_t> imagen;
  // The header is 40 bytes: size, width, height (4 each), planes and bit count (2 each), then six
  // 4-byte zero fields, 4+4+4+2+2+24 = 40, the same number written as its size.
  le32(imagen, 40);
  le32(imagen, kLado);
  le32(imagen, kLado * 2);  // colour and mask
  le16(imagen, 1);
  le16(imagen, static_cast<uint32_t>(bits));
  le32(imagen, 0);
  le32(imagen, 0);
  le32(imagen, 0);
  le32(imagen, 0);
  le32(imagen, 0);
  le32(imagen, 0);
  // Each colour row is rounded up to a multiple of 4 bytes. At kLado 32 this is 128 bytes for 32
  // bits and 96 for 24 bits, both already aligned, so the resize adds no padding.
  const int bytes_fila = ((kLado * bits / 8) + 3) & ~3;
  for (int y = kLado - 1; y >= 0; --y) {
    std::vector<uint8_t> fila;
    for (int x = 0; x < kLado; ++x) {
      const auto p = con_alfa ? patron_icono::con_alfa(x, y) : patron_icono::sin_alfa(x, y);
      fila.push_back(p.b);
      fila.push_back(p.g);
      fila.push_back(p.r);
      if (bits == 32) fila.push_back(p.a);
    }
    fila.resize(static_cast<size_t>(bytes_fila), 0);
    imagen.insert(imagen.end(), fila.begin(), fila.end());
  }
  // The mask has 1 bit per pixel, with rows padded to 32 bits: (32 + 31) / 32 * 4 = 4 bytes per
  // row.
  const int bytes_mascara = ((kLado + 31) / 32) * 4;
  for (int y = kLado - 1; y >= 0; --y) {
    std::vector<uint8_t> fila(static_cast<size_t>(bytes_mascara), 0);
    for (int x = 0; x < kLado; ++x) {
      // For the alpha icon, the mask marks exactly the pixels whose alpha is 0, which is the
      // columns x < 4.
      const bool fuera = con_alfa ? patron_icono::con_alfa(x, y).a == 0 : patron_icono::transparente(x, y);
      // The leftmost pixel is the high bit: for x = 10 the byte is 1 and the bit is 0x80 >> 2 =
      // 0x20.
      if (fuera) fila[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    imagen.insert(imagen.end(), fila.begin(), fila.end());
  }

  // The directory header is reserved 0, type 1, count 1. It is followed by one 16-byte entry:
  // width, height, colour count, reserved, planes, bit count, data size and data offset.
  std::vector<uint8_t> ico;
  le16(ico, 0);
  le16(ico, 1);
  le16(ico, 1);
  ico.push_back(kLado);
  ico.push_back(kLado);
  ico.push_back(0);
  ico.push_back(0);
  le16(ico, 1);
  le16(ico, static_cast<uint32_t>(bits));
  le32(ico, static_cast<uint32_t>(imagen.size()));
  // The image starts after the 6-byte header and the single 16-byte entry, so at offset 22.
  le32(ico, 6 + 16);
  ico.insert(ico.end(), imagen.begin(), imagen.end());
  return ico;
}

bool escribir(const std::string& ruta, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(ruta.c_str(), "wb");
  if (!f) return false;
  const bool bien = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is checked as well as fwrite, because buffered bytes are only flushed at close and can
  // fail there. The call fails if either step fails.
  return std::fclose(f) == 0 && bien;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means wrong usage and 1 means a write failed.
  if (argc != 2) return 2;
  const std::string carpeta = argv[1];
  // The || short-circuits: when alfa.ico cannot be written, mascara.ico is not attempted.
  if (!escribir(carpeta + "/alfa.ico", icono(32, true)) || !escribir(carpeta + "/mascara.ico", icono(24, false))) {
    std::fprintf(stderr, "generar_iconos: cannot write the icons\n");
    return 1;
  }
  return 0;
}
