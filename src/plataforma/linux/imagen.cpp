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

GList* iconos_de_ventana(const marco::ImagenRgba& imagen) {
  GdkPixbuf* original = pixbuf_de_rgba(imagen);
  if (!original) return nullptr;
  // Window managers and task bars read the icon property, which X limits in size: a set of
  // small images instead of one large one.
  GList* lista = nullptr;
  for (int lado : {16, 24, 32, 48, 64, 128}) {
    if (lado > gdk_pixbuf_get_width(original) && lista) break;
    lista = g_list_append(lista, gdk_pixbuf_scale_simple(original, lado, lado, GDK_INTERP_HYPER));
  }
  g_object_unref(original);
  return lista;
}

}  // namespace plataforma::gtk
