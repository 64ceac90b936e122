// Linux: the frame around a top-level window. Before the first map GTK knows only the client
// size, so a window centred then by that size ends up off centre by the title bar's height.
#include "plataforma/linux/bordes.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#endif

namespace plataforma::gtk {

#ifdef GDK_WINDOWING_X11
namespace {

constexpr const char* extension_marco = "_NET_FRAME_EXTENTS";
constexpr const char* peticion_marco = "_NET_REQUEST_FRAME_EXTENTS";
constexpr const char* clave_pedidos = "didurodo-bordes-pedidos";

GdkWindow* ventana_x11(GtkWidget* ventana) {
  GdkWindow* gw = gtk_widget_get_window(ventana);
  return gw && GDK_IS_X11_WINDOW(gw) ? gw : nullptr;
}

// Left, right, top and bottom, as the window manager wrote them on the window.
bool leer_extension(GdkWindow* gw, GtkBorder& b) {
  GdkDisplay* pantalla = gdk_window_get_display(gw);
  Atom tipo = None;
  int formato = 0;
  unsigned long n = 0, resto = 0;
  unsigned char* datos = nullptr;
  gdk_x11_display_error_trap_push(pantalla);
  const int r = XGetWindowProperty(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw),
                                   gdk_x11_get_xatom_by_name_for_display(pantalla, extension_marco), 0, 4, False,
                                   XA_CARDINAL, &tipo, &formato, &n, &resto, &datos);
  const bool fallo = gdk_x11_display_error_trap_pop(pantalla) != 0;
  const bool bien = !fallo && r == Success && tipo == XA_CARDINAL && formato == 32 && n == 4 && datos;
  if (bien) {
    const auto* v = reinterpret_cast<const long*>(datos);  // format 32 comes as longs
    b.left = static_cast<gint16>(v[0]);
    b.right = static_cast<gint16>(v[1]);
    b.top = static_cast<gint16>(v[2]);
    b.bottom = static_cast<gint16>(v[3]);
  }
  if (datos) XFree(datos);
  return bien;
}

}  // namespace
#endif

void pedir_bordes(GtkWidget* ventana) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gw = ventana_x11(ventana);
  if (!gw) return;
  // A manager that lets a window go when it is hidden writes an empty frame on it: asked again
  // each time, the frame is known again before the window is shown and centred once more.
  if (!g_object_get_data(G_OBJECT(ventana), clave_pedidos)) {
    g_object_set_data(G_OBJECT(ventana), clave_pedidos, GINT_TO_POINTER(1));
    g_signal_connect(ventana, "unmap", G_CALLBACK(pedir_bordes), nullptr);
  }
  GdkScreen* pantalla = gdk_window_get_screen(gw);
  if (!gdk_x11_screen_supports_net_wm_hint(pantalla, gdk_atom_intern_static_string(peticion_marco))) return;
  // The manager sizes the frame by the window's hints (one that cannot be resized gets no resize
  // handle), which GTK writes only at the first map: a fixed size is written here already.
  if (!gtk_window_get_resizable(GTK_WINDOW(ventana))) {
    GdkGeometry g{};
    gtk_window_get_size(GTK_WINDOW(ventana), &g.min_width, &g.min_height);
    g.max_width = g.min_width;
    g.max_height = g.min_height;
    gdk_window_set_geometry_hints(gw, &g, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = GDK_WINDOW_XID(gw);
  e.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gw), peticion_marco);
  e.xclient.format = 32;
  // The manager answers by writing the frame on the window; it is read when the window is placed.
  XSendEvent(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gdk_screen_get_root_window(pantalla)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
#else
  (void)ventana;
#endif
}

GtkBorder bordes(GtkWidget* ventana) {
  GtkBorder b{0, 0, 0, 0};
#ifdef GDK_WINDOWING_X11
  if (GdkWindow* gw = ventana_x11(ventana); gw && leer_extension(gw, b)) return b;
#endif
  GdkWindow* gw = gtk_widget_get_window(ventana);
  if (!gw || !gtk_widget_get_mapped(ventana)) return b;
  GdkRectangle marco;
  gdk_window_get_frame_extents(gw, &marco);
  int x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  GtkBorder medido;
  medido.left = static_cast<gint16>(x - marco.x);
  medido.top = static_cast<gint16>(y - marco.y);
  medido.right = static_cast<gint16>(marco.width - gdk_window_get_width(gw) - medido.left);
  medido.bottom = static_cast<gint16>(marco.height - gdk_window_get_height(gw) - medido.top);
  // A frame that does not hold the window is one the manager is still building (KWin, just after
  // the map: 1x1 at the screen's corner), and would place the window as if it were that small.
  if (medido.left < 0 || medido.top < 0 || medido.right < 0 || medido.bottom < 0) return b;
  return medido;
}

bool bordes_por_llegar(GtkWidget* ventana, const GtkBorder& b) {
#ifdef GDK_WINDOWING_X11
  return ventana_x11(ventana) && gtk_window_get_decorated(GTK_WINDOW(ventana)) && b.left == 0 && b.right == 0 &&
         b.top == 0 && b.bottom == 0;
#else
  (void)ventana;
  (void)b;
  return false;
#endif
}

bool anuncia_bordes(const GdkEventProperty* e) {
#ifdef GDK_WINDOWING_X11
  return e->atom == gdk_atom_intern_static_string(extension_marco);
#else
  (void)e;
  return false;
#endif
}

}  // namespace plataforma::gtk
