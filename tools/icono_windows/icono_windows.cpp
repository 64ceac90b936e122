// Packs PNG images into a Windows .ico whose entries are stored PNG-compressed.
//
//   icono_windows SALIDA.ico IMAGEN.png...
//
// Each image must be an 8-bit RGBA PNG (32 bits per pixel once decoded) of at most 256 px a side;
// the entries keep the order given. A host tool of the build: it runs where the build runs.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Imagen {
  std::vector<uint8_t> bytes;
  uint32_t ancho = 0;
  uint32_t alto = 0;
};

uint32_t leer_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void poner_le16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x & 0xff));
  v.push_back(static_cast<uint8_t>((x >> 8) & 0xff));
}

void poner_le32(std::vector<uint8_t>& v, uint32_t x) {
  poner_le16(v, x & 0xffff);
  poner_le16(v, x >> 16);
}

bool leer_imagen(const std::string& ruta, Imagen& img, std::string& error) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) {
    error = "cannot open " + ruta;
    return false;
  }
  img.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  static const uint8_t firma[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Signature, then the IHDR chunk: length, type, width, height, depth, colour type.
  if (img.bytes.size() < 8 + 8 + 13) {
    error = ruta + ": not a PNG file";
    return false;
  }
  for (int i = 0; i < 8; ++i) {
    if (img.bytes[i] != firma[i]) {
      error = ruta + ": not a PNG file";
      return false;
    }
  }
  const uint8_t* ihdr = img.bytes.data() + 8;
  if (leer_be32(ihdr) != 13 || std::string(reinterpret_cast<const char*>(ihdr + 4), 4) != "IHDR") {
    error = ruta + ": PNG without IHDR";
    return false;
  }
  img.ancho = leer_be32(ihdr + 8);
  img.alto = leer_be32(ihdr + 12);
  const uint8_t profundidad = ihdr[16];
  const uint8_t tipo_color = ihdr[17];
  if (profundidad != 8 || tipo_color != 6) {
    error = ruta + ": expected an 8-bit RGBA PNG";
    return false;
  }
  if (img.ancho == 0 || img.alto == 0 || img.ancho > 256 || img.alto > 256) {
    error = ruta + ": an icon image is 1 to 256 px a side";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: icono_windows OUTPUT.ico IMAGE.png...\n");
    return 2;
  }
  std::vector<Imagen> imagenes(static_cast<size_t>(argc - 2));
  for (int i = 2; i < argc; ++i) {
    std::string error;
    if (!leer_imagen(argv[i], imagenes[static_cast<size_t>(i - 2)], error)) {
      std::fprintf(stderr, "icono_windows: %s\n", error.c_str());
      return 1;
    }
  }
  if (imagenes.size() > 0xffff) {
    std::fprintf(stderr, "icono_windows: too many images\n");
    return 1;
  }

  std::vector<uint8_t> ico;
  poner_le16(ico, 0);  // reserved
  poner_le16(ico, 1);  // type: icon
  poner_le16(ico, static_cast<uint32_t>(imagenes.size()));
  uint32_t desplazamiento = 6 + 16 * static_cast<uint32_t>(imagenes.size());
  for (const auto& img : imagenes) {
    ico.push_back(static_cast<uint8_t>(img.ancho == 256 ? 0 : img.ancho));  // 0 means 256
    ico.push_back(static_cast<uint8_t>(img.alto == 256 ? 0 : img.alto));
    ico.push_back(0);     // no palette
    ico.push_back(0);     // reserved
    poner_le16(ico, 1);   // planes
    poner_le16(ico, 32);  // bits per pixel
    poner_le32(ico, static_cast<uint32_t>(img.bytes.size()));
    poner_le32(ico, desplazamiento);
    desplazamiento += static_cast<uint32_t>(img.bytes.size());
  }
  for (const auto& img : imagenes) ico.insert(ico.end(), img.bytes.begin(), img.bytes.end());

  // Written under a temporary name first, so a failed run leaves no half file for the build.
  const std::string salida = argv[1];
  const std::string temporal = salida + ".tmp";
  {
    std::ofstream f(temporal, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
    if (!f.flush()) {
      std::fprintf(stderr, "icono_windows: cannot write %s\n", temporal.c_str());
      return 1;
    }
  }
  if (std::rename(temporal.c_str(), salida.c_str()) != 0) {
    std::fprintf(stderr, "icono_windows: cannot write %s\n", salida.c_str());
    return 1;
  }
  return 0;
}
