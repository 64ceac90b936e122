#pragma once
// Linux: the frame that the window manager puts around a top-level window.
#include <gtk/gtk.h>

namespace plataforma::gtk {

// Asks the window manager, before the window is first mapped, which frame it will get, so that
// it can be placed by its outer size from the start. Does nothing where the manager cannot tell.
void pedir_bordes(GtkWidget* ventana);

// The frame's width on each side of the client area: as the window manager announces it, else as
// measured on a mapped window, else none.
GtkBorder bordes(GtkWidget* ventana);

}  // namespace plataforma::gtk
