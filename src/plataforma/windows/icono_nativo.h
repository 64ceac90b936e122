#pragma once
// An RGBA image turned back into a native icon, for windows and the notification area.
#include <windows.h>

#include "marco/configuracion.h"

namespace plataforma::windows {

// The caller owns the icon (DestroyIcon); null when the image is unusable.
HICON icono_desde_rgba(const marco::ImagenRgba& imagen);

}  // namespace plataforma::windows
