// Entry of the program: the registrations in their fixed order, then the application runs.
#include <thread>

#include "comandos.h"
#include "contexto.h"
#include "manejadores.h"
#include "marco/aplicacion.h"
#include "preparar.h"

int main() {
  marco::Aplicacion app;
  app.registrar_instancia_unica(al_abrir_otra_instancia);
  app.registrar_autoarranque({"--oculto"});
  app.registrar_http();
  app.al_comando(atender_comando);
  app.al_preparar(preparar_app);
  app.al_evento_ventana(al_cerrar_ventana);

  // Built apart from the UI thread, which waits for it before anything else exists.
  marco::Configuracion config;
  std::thread([&config] { config = crear_contexto(marco::archivos_incrustados()); }).join();

  auto r = app.ejecutar(std::move(config));
  plataforma::fallo_fatal("hilo 'main' falló en src/main.cpp:" + std::to_string(__LINE__) +
                          ":\nerror al arrancar Orvane Verurav · Didurodo: " + r.error() + "\n");
}
