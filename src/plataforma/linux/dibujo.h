#pragma once
// Linux: whether the web views' drawing would run on the CPU, which decides how WebKit draws.
#include <string>

namespace plataforma::gtk {

// True when `carpeta_dri` holds no GPU render node ("renderD*") that this user may open: GL would
// then be Mesa's software rasteriser.
bool dibujo_por_software(const std::string& carpeta_dri = "/dev/dri");

}  // namespace plataforma::gtk
