#pragma once
#include "marco/configuracion.h"

// The compiled-in configuration, with the page's files and its permission set inside.
marco::Configuracion crear_contexto(marco::ArchivosPagina archivos);
