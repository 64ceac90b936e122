#pragma once
// A valid Brotli stream that stores its bytes uncompressed: one raw meta-block and an empty last
// one. It lets a test build a table of page files with any content (up to 64 KiB) without an encoder.
#include <cstdint>
#include <string>
#include <vector>

namespace prueba_pagina {

inline std::vector<uint8_t> brotli_sin_comprimir(const std::string& contenido) {
  const uint32_t cabecera = (static_cast<uint32_t>(contenido.size() - 1) << 4) | (1u << 20);
  std::vector<uint8_t> flujo;
  flujo.reserve(contenido.size() + 4);
  flujo.push_back(static_cast<uint8_t>(cabecera));
  flujo.push_back(static_cast<uint8_t>(cabecera >> 8));
  flujo.push_back(static_cast<uint8_t>(cabecera >> 16));
  for (char c : contenido) flujo.push_back(static_cast<uint8_t>(c));
  flujo.push_back(0x03);
  return flujo;
}

}  // namespace prueba_pagina
