#pragma once
// The page's five commands and the device-token file.
#include <optional>
#include <string>
#include <string_view>

#include "marco/aplicacion.h"
#include "marco/resultado.h"

// Answers the five command names (exactly as written) and gives true; any other name gives
// false and is left unanswered for the framework.
bool atender_comando(marco::Llamada& llamada);

// The path of `archivo` in the application-data folder, which is created (with its parents) on
// every call, also when the file is only to be read.
marco::Resultado<std::string> ruta_en_datos(const marco::Aplicacion& app, std::string_view archivo);

// The stored token, trimmed and not empty, or none.
std::optional<std::string> leer_token_de_disco(const marco::Aplicacion& app);

// Removes what a write of the token cut short left in the application-data folder (each such
// file may hold a whole token).
void borrar_restos_del_token(const marco::Aplicacion& app);
