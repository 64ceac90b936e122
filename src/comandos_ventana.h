#pragma once
// The three window commands. Each runs as a task on the application's task pool and answers
// its call once all of its window requests have been handed to the UI thread.
#include "marco/aplicacion.h"

// Restores, shows, puts above every other window, centres and (unless "enfocar" is false)
// focuses the main window.
void mostrar_popup(marco::Llamada llamada);
// Clears always-on-top and hides the main window.
void ocultar_popup(marco::Llamada llamada);
// Shows, restores and focuses the main window.
void mostrar_principal(marco::Llamada llamada);
