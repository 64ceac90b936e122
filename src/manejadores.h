#pragma once
// The main window helpers and the handlers for the tray, window closes and a second start.
#include <string>
#include <vector>

#include "marco/aplicacion.h"
#include "marco/plataforma.h"

// The window labelled "main", or nullptr.
marco::VentanaApp* ventana_principal(marco::Aplicacion& app);
// Shows, restores and focuses the main window; failures ignored, nothing when there is none.
void mostrar_ventana_principal(marco::Aplicacion& app);

void al_elegir_menu(marco::Aplicacion& app, const std::string& id);
void al_pulsar_icono(marco::Aplicacion& app, plataforma::EventoIcono evento);
// Every close is refused and turned into hiding, so the program lives on in the tray.
void al_cerrar_ventana(marco::VentanaApp& ventana, marco::EventoVentana& evento);
// A second start brings the main window forward; what it was started with does not matter.
void al_abrir_otra_instancia(marco::Aplicacion& app, const std::vector<std::string>& args, const std::string& cwd);
