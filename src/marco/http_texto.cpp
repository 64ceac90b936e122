// The HTTP facility's text helpers: base64, Latin-1, header names and values, URL parts.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "marco/http_interno.h"

namespace marco::http {

namespace {

const char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Standard base64 with padding: each 3 bytes become 4 characters; a tail of one byte gives two
// characters and "==", a tail of two gives three and "=". Example: "Ma" gives "TWE=". The reserve
// is the exact output size.
std::string a_base64(const char* datos, size_t n) {
  std::string r;
  r.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    uint32_t v = (uint8_t(datos[i]) << 16) | (uint8_t(datos[i + 1]) << 8) | uint8_t(datos[i + 2]);
    r += ALFABETO[v >> 18];
    r += ALFABETO[(v >> 12) & 63];
    r += ALFABETO[(v >> 6) & 63];
    r += ALFABETO[v & 63];
  }
  if (i < n) {
    uint32_t v = uint8_t(datos[i]) << 16;
    if (i + 1 < n) v |= uint8_t(datos[i + 1]) << 8;
    r += ALFABETO[v >> 18];
    r += ALFABETO[(v >> 12) & 63];
    r += (i + 1 < n) ? ALFABETO[(v >> 6) & 63] : '=';
    r += '=';
  }
  return r;
}

// Any character outside the alphabet, whitespace included, makes it fail, as does a data character
// after '=' or more than two '='. Padding is counted but not required, and bits left over below a
// whole byte are dropped.
std::optional<std::string> de_base64(std::string_view texto) {
  std::string r;
  uint32_t acumulado = 0;
  int bits = 0;
  size_t relleno = 0;
  for (char c : texto) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++relleno;
      continue;
    } else
      return std::nullopt;
    if (relleno) return std::nullopt;
    // Higher bits fall off the 32-bit value as it shifts; only the lowest bits plus eight are ever
    // read.
    acumulado = (acumulado << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      r += char((acumulado >> bits) & 0xff);
    }
  }
  if (relleno > 2) return std::nullopt;
  return r;
}

// Takes each byte as a Latin-1 code point and writes it as UTF-8: bytes below 0x80 pass through,
// and the rest become two bytes, e.g. 0xE9 becomes C3 A9.
std::string de_latin1(std::string_view bytes) {
  std::string r;
  r.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      r += char(c);
    } else {
      r += char(0xC0 | (c >> 6));
      r += char(0x80 | (c & 0x3F));
    }
  }
  return r;
}

// Only spaces and bytes of 0x80 and above are percent-encoded; everything else, existing %xx
// escapes included, is kept. Example: "a b" gives "a%20b".
std::string codificar_url(std::string_view url) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : url) {
    if (c == ' ' || c >= 0x80) {
      r += '%';
      r += HEX[c >> 4];
      r += HEX[c & 15];
    } else {
      r += char(c);
    }
  }
  return r;
}

std::string minusculas(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Leading spaces and tabs are trimmed; at the end CR and LF go too, since header lines arrive with
// their line break.
std::string_view recortar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool es_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    // The c == 0 test is needed because strchr finds the string's own terminator when asked for 0.
    if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == 0) return false;
  }
  return true;
}

bool valor_valido(std::string_view s) {
  // The length 3 makes the view include the NUL byte, which a plain literal would end before.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Compared as is, so the caller must pass the name already in lower case.
bool cabecera_prohibida(const std::string& nombre_minusculas) {
  static const char* const prohibidas[] = {
      "host", "content-length", "transfer-encoding", "connection",     "expect", "keep-alive",
      "te",   "trailer",        "upgrade",           "accept-encoding"};
  return std::any_of(std::begin(prohibidas), std::end(prohibidas),
                     [&](const char* p) { return nombre_minusculas == p; });
}

// Copies curl's string and frees it; nullopt when the part is absent or cannot be read.
std::optional<std::string> parte_url(CURLU* u, CURLUPart cual, unsigned banderas) {
  char* t = nullptr;
  if (curl_url_get(u, cual, &t, banderas) != CURLUE_OK || !t) return std::nullopt;
  std::string r(t);
  curl_free(t);
  return r;
}

std::string origen_de(CURLU* u) {
  return parte_url(u, CURLUPART_SCHEME).value_or("") + "://" + minusculas(parte_url(u, CURLUPART_HOST).value_or("")) +
         ":" + parte_url(u, CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
}

}  // namespace marco::http
