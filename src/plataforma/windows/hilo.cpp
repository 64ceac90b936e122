// A thread with a stack of a given size, waited for.
#include <windows.h>
#include <process.h>

#include <functional>

#include "marco/plataforma.h"
#include "plataforma/windows/propio.h"

namespace plataforma {

namespace {

unsigned __stdcall arrancar(void* trabajo) noexcept {
  (*static_cast<const std::function<void()>*>(trabajo))();
  return 0;
}

}  // namespace

Resultado<void> ejecutar_en_hilo(size_t pila, const std::function<void()>& trabajo) {
  if (pila > 0xFFFFFFFFu) return marco::fallo(texto_error_sistema(ERROR_INVALID_PARAMETER));
  // The size is what the stack may grow to (reserved), not memory taken at once (committed).
  const uintptr_t h =
      _beginthreadex(nullptr, static_cast<unsigned>(pila), arrancar, const_cast<std::function<void()>*>(&trabajo),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) return marco::fallo(texto_error_sistema(static_cast<int>(_doserrno)));
  const windows::HandlePropio hilo(reinterpret_cast<HANDLE>(h));
  if (WaitForSingleObject(hilo.valor(), INFINITE) != WAIT_OBJECT_0) {
    return marco::fallo(texto_error_sistema(static_cast<int>(GetLastError())));
  }
  return {};
}

}  // namespace plataforma
