#include "marco/excepciones.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <typeinfo>

#include "marco/plataforma.h"

namespace marco {

namespace {

std::thread::id hilo_principal;
std::atomic<bool> terminando{false};

std::string nombre_legible(const std::type_info* tipo) {
  if (!tipo) return "desconocido";
  int estado = 0;
  char* nombre = abi::__cxa_demangle(tipo->name(), nullptr, nullptr, &estado);
  std::string r = estado == 0 && nombre ? nombre : tipo->name();
  std::free(nombre);
  return r;
}

[[noreturn]] void al_terminar() noexcept {
  // A second failure while the first report is being made (out of memory, another thread): a
  // text short enough to need no allocation, and the same end.
  if (terminando.exchange(true)) plataforma::fallo_fatal("fallo doble");
  const std::string hilo = std::this_thread::get_id() == hilo_principal ? "main" : "<sin nombre>";
  plataforma::fallo_fatal(informe_excepcion(hilo, std::current_exception()));
}

}  // namespace

void instalar_fallo_por_excepcion() {
  hilo_principal = std::this_thread::get_id();
  std::set_terminate(al_terminar);
}

std::string informe_excepcion(std::string_view hilo, std::exception_ptr excepcion) {
  std::string r = "hilo '" + std::string(hilo) + "' falló";
  if (!excepcion) return r + ": terminado sin ninguna excepción en curso\n";
  r += " por una excepción no capturada:\n";
  try {
    std::rethrow_exception(excepcion);
  } catch (const std::exception& e) {
    r += nombre_legible(abi::__cxa_current_exception_type()) + ": " + e.what();
  } catch (...) {
    r += "excepción de tipo " + nombre_legible(abi::__cxa_current_exception_type());
  }
  return r + "\n";
}

}  // namespace marco
