#pragma once
// A C++ exception that nothing catches is an internal failure like any other: it ends the whole
// process through the fail-fast path, with a report on the error stream and nothing unwound.
#include <exception>
#include <string>
#include <string_view>

namespace marco {

// Installs the handler for the whole process. The calling thread is named "main" in reports.
void instalar_fallo_por_excepcion();

// The report for `excepcion` (null: none was in flight) on the thread named `hilo`.
std::string informe_excepcion(std::string_view hilo, std::exception_ptr excepcion);

}  // namespace marco
