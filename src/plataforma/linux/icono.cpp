// Linux: the default window icon, decoded from the program's own PNG carried inside it.
#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "marco/plataforma.h"

namespace plataforma {

namespace gtk {
// Written by the build from icons/128x128.png.
extern const unsigned char icono_png[];
extern const std::size_t icono_png_tamano;
}  // namespace gtk

std::optional<marco::ImagenRgba> icono_por_defecto() {
  GInputStream* flujo =
      g_memory_input_stream_new_from_data(gtk::icono_png, static_cast<gssize>(gtk::icono_png_tamano), nullptr);
  GdkPixbuf* leido = gdk_pixbuf_new_from_stream(flujo, nullptr, nullptr);
  g_object_unref(flujo);
  if (!leido) return std::nullopt;
  GdkPixbuf* p =
      gdk_pixbuf_get_has_alpha(leido) ? GDK_PIXBUF(g_object_ref(leido)) : gdk_pixbuf_add_alpha(leido, FALSE, 0, 0, 0);
  g_object_unref(leido);
  if (!p) return std::nullopt;

  std::optional<marco::ImagenRgba> r;
  if (gdk_pixbuf_get_colorspace(p) == GDK_COLORSPACE_RGB && gdk_pixbuf_get_bits_per_sample(p) == 8 &&
      gdk_pixbuf_get_n_channels(p) == 4) {
    marco::ImagenRgba img;
    img.ancho = static_cast<uint32_t>(gdk_pixbuf_get_width(p));
    img.alto = static_cast<uint32_t>(gdk_pixbuf_get_height(p));
    const int paso = gdk_pixbuf_get_rowstride(p);
    const guchar* pixeles = gdk_pixbuf_read_pixels(p);
    const std::size_t fila = static_cast<std::size_t>(img.ancho) * 4;
    img.rgba.resize(fila * img.alto);
    for (uint32_t y = 0; y < img.alto; ++y) {
      std::memcpy(img.rgba.data() + y * fila, pixeles + static_cast<std::size_t>(y) * paso, fila);
    }
    r = std::move(img);
  }
  g_object_unref(p);
  return r;
}

}  // namespace plataforma
