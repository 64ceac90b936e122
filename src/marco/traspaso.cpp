#include "marco/traspaso.h"

namespace marco {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t largo_secuencia(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char min2 = 0x80, max2 = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) min2 = 0xA0;
    if (c == 0xED) max2 = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) min2 = 0x90;
    if (c == 0xF4) max2 = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < min2 || b(i + 1) > max2) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string utf8_con_reemplazo(const std::string& bytes) {
  std::string r;
  r.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t n = largo_secuencia(bytes, i);
    if (n == 0) {
      r += "\xEF\xBF\xBD";
      ++i;
    } else {
      r.append(bytes, i, n);
      i += n;
    }
  }
  return r;
}

plataforma::Traspaso codificar_traspaso(const std::string& cwd, const std::vector<std::string>& argumentos) {
  plataforma::Traspaso t;
  t.etiqueta = 1543;
  const std::string dir = utf8_con_reemplazo(cwd);
  t.datos.assign(dir.begin(), dir.end());
  for (const auto& a : argumentos) {
    t.datos.push_back(0);
    const std::string texto = utf8_con_reemplazo(a);
    t.datos.insert(t.datos.end(), texto.begin(), texto.end());
  }
  return t;
}

std::optional<DatosTraspaso> leer_traspaso(const plataforma::Traspaso& t) {
  std::string datos(t.datos.begin(), t.datos.end());
  char separador;
  if (t.etiqueta == 1543) {
    separador = '\0';
  } else if (t.etiqueta == 1542) {
    datos = datos.substr(0, datos.find('\0'));
    separador = '|';
  } else {
    return std::nullopt;
  }
  std::vector<std::string> piezas;
  size_t inicio = 0;
  for (;;) {
    const size_t fin = datos.find(separador, inicio);
    piezas.push_back(
        utf8_con_reemplazo(datos.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio)));
    if (fin == std::string::npos) break;
    inicio = fin + 1;
  }
  DatosTraspaso d;
  d.cwd = std::move(piezas.front());
  d.argumentos.assign(std::make_move_iterator(piezas.begin() + 1), std::make_move_iterator(piezas.end()));
  return d;
}

}  // namespace marco
