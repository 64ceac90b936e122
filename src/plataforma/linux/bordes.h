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

// Whether a frame read as none around a decorated X11 window is one the window manager has yet to
// tell: some tell it only once the window is mapped, whatever was asked before.
bool bordes_por_llegar(GtkWidget* ventana, const GtkBorder& b);

// Whether a property change on the window is the window manager writing its frame.
bool anuncia_bordes(const GdkEventProperty* e);

}  // namespace plataforma::gtk
