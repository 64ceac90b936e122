// Linux: an RGBA image of the configuration as a GdkPixbuf, for window and tray icons.
#include <climits>

#include "plataforma/linux/motor_gtk.h"

namespace plataforma::gtk {

GdkPixbuf* pixbuf_de_rgba(const marco::ImagenRgba& imagen) {
  if (imagen.ancho == 0 || imagen.alto == 0 || imagen.ancho > INT_MAX / 4 || imagen.alto > INT_MAX) return nullptr;
  if (imagen.rgba.size() != static_cast<uint64_t>(imagen.ancho) * imagen.alto * 4) return nullptr;
  GBytes* bytes = g_bytes_new(imagen.rgba.data(), imagen.rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(imagen.ancho),
                                           static_cast<int>(imagen.alto), static_cast<int>(imagen.ancho) * 4);
  g_bytes_unref(bytes);
  return p;
}

}  // namespace plataforma::gtk
