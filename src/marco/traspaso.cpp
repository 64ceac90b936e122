#include "marco/traspaso.h"

namespace marco {

plataforma::Traspaso codificar_traspaso(const std::string& cwd, const std::vector<std::string>& argumentos) {
  plataforma::Traspaso t;
  t.etiqueta = plataforma::etiqueta_traspaso_nul;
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
  if (t.etiqueta == plataforma::etiqueta_traspaso_nul) {
    separador = '\0';
  } else if (t.etiqueta == plataforma::etiqueta_traspaso_barras) {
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
