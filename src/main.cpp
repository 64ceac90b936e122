// Entry of the program: the registrations in their fixed order, then the application runs.
#include <string>

#include "comandos.h"
#include "contexto.h"
#include "manejadores.h"
#include "marco/aplicacion.h"
#include "marco/excepciones.h"
#include "preparar.h"

namespace {

constexpr size_t kPilaConfiguracion = 8u << 20;

[[noreturn]] void fallo_al_arrancar(int linea, const std::string& descripcion) {
  plataforma::fallo_fatal("hilo 'main' falló en src/main.cpp:" + std::to_string(linea) + ":\n" + descripcion + "\n");
}

}  // namespace

int main() {
  marco::instalar_fallo_por_excepcion();

  marco::Aplicacion app;
  app.registrar_instancia_unica(al_abrir_otra_instancia);
  app.registrar_autoarranque({"--oculto"});
  app.registrar_http();
  app.al_comando(atender_comando);
  app.al_preparar(preparar_app);
  app.al_evento_ventana(al_cerrar_ventana);

  // Built apart from the UI thread, which waits for it before anything else exists.
  marco::Configuracion config;
  auto hilo = plataforma::ejecutar_en_hilo(kPilaConfiguracion,
                                           [&config] { config = crear_contexto(marco::archivos_incrustados()); });
  if (!hilo) fallo_al_arrancar(__LINE__, hilo.error());

  auto r = app.ejecutar(std::move(config));
  fallo_al_arrancar(__LINE__, "error al arrancar Orvane Verurav · Didurodo: " + r.error());
}
