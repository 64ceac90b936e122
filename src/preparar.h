#pragma once
// The setup step, run once on the UI thread after the windows exist.
#include <functional>
#include <string>

#include "marco/aplicacion.h"
#include "marco/resultado.h"

// Start with the session once, the tray icon and its menu, and the main window unless started
// with "--oculto" while a token is stored.
marco::Resultado<void> preparar_app(marco::Aplicacion& app);

// Switches start-with-the-session on through `activar` unless the marker exists, and writes
// the marker only after that succeeded. Failures are left for the next start to retry.
void autoarranque_una_vez(const std::string& ruta_marcador, const std::function<marco::Resultado<void>()>& activar);
