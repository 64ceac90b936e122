#pragma once
// The hand-over message of a second start: its working directory and arguments.
#include <optional>
#include <string>
#include <vector>

#include "plataforma/plataforma.h"

namespace marco {

struct DatosTraspaso {
  std::string cwd;
  std::vector<std::string> argumentos;
};

// Tag 1543: the working directory, then a NUL before each argument; no NUL at the end.
plataforma::Traspaso codificar_traspaso(const std::string& cwd, const std::vector<std::string>& argumentos);
// Splits a received message; none for a tag other than 1543 and 1542. Invalid text becomes U+FFFD.
std::optional<DatosTraspaso> leer_traspaso(const plataforma::Traspaso& t);

// Replaces every sequence that is not valid UTF-8 with U+FFFD.
std::string utf8_con_reemplazo(const std::string& bytes);

}  // namespace marco
