#include "plataforma/windows/utf16.h"

#include <windows.h>

namespace plataforma::windows {

namespace {

void poner_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

TextoUtf8 a_utf8(const wchar_t* texto, size_t largo) {
  TextoUtf8 r;
  r.texto.reserve(largo);
  for (size_t i = 0; i < largo; ++i) {
    const char32_t u = static_cast<char16_t>(texto[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < largo) {
      const char32_t bajo = static_cast<char16_t>(texto[i + 1]);
      if (bajo >= 0xDC00 && bajo <= 0xDFFF) {
        poner_utf8(r.texto, 0x10000 + ((u - 0xD800) << 10) + (bajo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      poner_utf8(r.texto, 0xFFFD);
      r.valido = false;
      continue;
    }
    poner_utf8(r.texto, u);
  }
  return r;
}

std::wstring a_utf16(const std::string& texto) {
  if (texto.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring r(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), r.data(), n);
  return r;
}

}  // namespace plataforma::windows
