#pragma once
// An RGBA image turned back into a native icon, for windows and the notification area.
#include <windows.h>

#include "marco/configuracion.h"
#include "plataforma/windows/propio.h"

namespace plataforma::windows {

// Empty when the image is unusable.
IconoPropio icono_desde_rgba(const marco::ImagenRgba& imagen);

}  // namespace plataforma::windows
