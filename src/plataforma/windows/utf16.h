#pragma once
// UTF-8 (our strings) to and from UTF-16 (Win32's strings).
#include <string>

namespace plataforma::windows {

struct TextoUtf8 {
  std::string texto;
  bool valido = true;  // false when a lone surrogate had to be replaced by U+FFFD
};

// Lone surrogates become U+FFFD.
TextoUtf8 a_utf8(const wchar_t* texto, size_t largo);
inline std::string a_utf8(const std::wstring& texto) { return a_utf8(texto.data(), texto.size()).texto; }
// Invalid UTF-8 becomes U+FFFD.
std::wstring a_utf16(const std::string& texto);

}  // namespace plataforma::windows
