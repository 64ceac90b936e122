#pragma once
// The hand-over message of a second start: its working directory and arguments.
#include <optional>
#include <string>
#include <vector>

#include "marco/plataforma.h"
#include "marco/utf8.h"

namespace marco {

struct DatosTraspaso {
  std::string cwd;
  std::vector<std::string> argumentos;
};

// Tagged `etiqueta_traspaso_nul`: the working directory, then a NUL before each argument; no NUL
// at the end.
plataforma::Traspaso codificar_traspaso(const std::string& cwd, const std::vector<std::string>& argumentos);
// Splits a received message; none for a tag other than the two. Invalid text becomes U+FFFD.
std::optional<DatosTraspaso> leer_traspaso(const plataforma::Traspaso& t);

}  // namespace marco
