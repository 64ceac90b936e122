// Linux: a thread with a stack of a given size, waited for.
#include <pthread.h>

#include <functional>

#include "marco/plataforma.h"

namespace plataforma {

namespace {

void* arrancar(void* trabajo) noexcept {
  (*static_cast<const std::function<void()>*>(trabajo))();
  return nullptr;
}

}  // namespace

Resultado<void> ejecutar_en_hilo(size_t pila, const std::function<void()>& trabajo) {
  pthread_attr_t atributos;
  if (const int e = pthread_attr_init(&atributos)) return marco::fallo(texto_error_sistema(e));
  int e = pthread_attr_setstacksize(&atributos, pila);
  pthread_t hilo;
  if (e == 0) e = pthread_create(&hilo, &atributos, arrancar, const_cast<std::function<void()>*>(&trabajo));
  pthread_attr_destroy(&atributos);
  if (e == 0) e = pthread_join(hilo, nullptr);
  if (e != 0) return marco::fallo(texto_error_sistema(e));
  return {};
}

}  // namespace plataforma
