#pragma once
// Linux: the engine settings that every web view of the program gets.
#include <webkit2/webkit2.h>

#include <string>

namespace plataforma::gtk {

// New settings: no developer tools, page timers at full pace while a window is hidden, and no
// compositing where drawing runs on the CPU.
WebKitSettings* crear_ajustes_web();

// True when `carpeta_dri` holds no GPU render node ("renderD*") that this user may open: GL would
// then be Mesa's software rasteriser.
bool dibujo_por_software(const std::string& carpeta_dri = "/dev/dri");

}  // namespace plataforma::gtk
