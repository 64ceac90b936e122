#pragma once
// Reading the command line, apart from /proc so that it can be tried on any bytes.
#include <string_view>
#include <vector>

#include "marco/plataforma.h"

namespace plataforma::gtk {

// The arguments held in the bytes of /proc/<pid>/cmdline (each one ends with a NUL byte).
std::vector<Argumento> argumentos_de_linea(std::string_view bytes);

}  // namespace plataforma::gtk
