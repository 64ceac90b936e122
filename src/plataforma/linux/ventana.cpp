// Linux: a top-level GTK window hosting the page, and its window operations.
#include <algorithm>
#include <cmath>
#include <utility>

#include "plataforma/linux/bordes.h"
#include "plataforma/linux/motor_gtk.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace plataforma::gtk {

VentanaGtk::VentanaGtk(const ContextoWeb& ctx, WebKitWebView* relacionada, const marco::DefinicionVentana& def,
                       const std::vector<std::string>& scripts, const std::optional<marco::ImagenRgba>& icono,
                       ManejadoresVentana manejadores, const std::string& url)
    : etiqueta_(def.etiqueta),
      manejadores_(std::move(manejadores)),
      url_(url),
      minimizable_(def.minimizable),
      maximizable_(def.maximizable) {
  ventana_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(ventana_);
  gtk_window_set_title(w, def.titulo.c_str());
  gtk_window_set_decorated(w, def.decorada);
  gtk_window_set_deletable(w, def.cerrable);
  gtk_window_set_keep_above(w, def.siempre_encima);
  gtk_window_set_skip_taskbar_hint(w, def.sin_barra_tareas);
  gtk_window_set_skip_pager_hint(w, def.sin_barra_tareas);
  if (def.transparente) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(ventana_))) {
      gtk_widget_set_visual(ventana_, visual);
    }
    gtk_widget_set_app_paintable(ventana_, TRUE);
  }
  if (icono) {
    if (GList* iconos = iconos_de_ventana(*icono)) {
      gtk_window_set_icon_list(w, iconos);
      g_list_free_full(iconos, g_object_unref);
    }
  }

  vista_ = crear_vista_web(ctx, relacionada, scripts, def.transparente);
  const int ancho = std::max(1, static_cast<int>(std::lround(def.ancho)));
  const int alto = std::max(1, static_cast<int>(std::lround(def.alto)));
  gtk_window_set_resizable(w, def.redimensionable);
  if (def.redimensionable) {
    gtk_window_set_default_size(w, ancho, alto);
  } else {
    // A window that cannot be resized takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(vista_), ancho, alto);
  }
  gtk_container_add(GTK_CONTAINER(ventana_), GTK_WIDGET(vista_));
  gtk_widget_show(GTK_WIDGET(vista_));

  asociar_servidor(vista_, &manejadores_.servir);
  g_signal_connect(webkit_web_view_get_user_content_manager(vista_),
                   (std::string("script-message-received::") + nombre_manejador_puente).c_str(),
                   G_CALLBACK(&VentanaGtk::al_mensaje), this);
  g_signal_connect(vista_, "web-process-terminated", G_CALLBACK(&VentanaGtk::al_terminar_proceso_web), this);
  g_signal_connect(ventana_, "delete-event", G_CALLBACK(&VentanaGtk::al_borrar), this);
  g_signal_connect(ventana_, "window-state-event", G_CALLBACK(&VentanaGtk::al_cambiar_estado), this);
  g_signal_connect(ventana_, "realize", G_CALLBACK(&VentanaGtk::al_realizar), this);
  g_signal_connect(ventana_, "map-event", G_CALLBACK(&VentanaGtk::al_mapear), this);
  gtk_widget_add_events(ventana_, GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(ventana_, "property-notify-event", G_CALLBACK(&VentanaGtk::al_cambiar_propiedad), this);

  // Realised now so that the hints are in place before the first map and centring finds a monitor.
  gtk_widget_realize(ventana_);
  pedir_bordes(ventana_);
  centrar_al_mostrar_ = def.centrada;
  if (def.centrada) centrar();
  webkit_web_view_load_uri(vista_, url.c_str());
  if (def.visible) mostrar();
}

VentanaGtk::~VentanaGtk() {
  if (recarga_) g_source_remove(recarga_);
  asociar_servidor(vista_, nullptr);
  g_signal_handlers_disconnect_by_data(vista_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(vista_), this);
  g_signal_handlers_disconnect_by_data(ventana_, this);
  gtk_widget_destroy(ventana_);
}

gboolean VentanaGtk::al_borrar(GtkWidget*, GdkEvent*, gpointer datos) {
  auto* self = static_cast<VentanaGtk*>(datos);
  const bool impedido = self->manejadores_.al_cerrar && self->manejadores_.al_cerrar(*self);
  // The window object lives as long as the application: a close that is not refused only hides it.
  if (!impedido) self->ocultar();
  return TRUE;
}

gboolean VentanaGtk::al_cambiar_estado(GtkWidget*, GdkEventWindowState* e, gpointer datos) {
  auto* self = static_cast<VentanaGtk*>(datos);
  self->minimizada_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void VentanaGtk::al_realizar(GtkWidget* w, gpointer datos) {
  auto* self = static_cast<VentanaGtk*>(datos);
  if (self->minimizable_ && self->maximizable_) return;
  // With GDK_FUNC_ALL the other bits name what the window manager should not offer.
  int funciones = GDK_FUNC_ALL;
  if (!self->minimizable_) funciones |= GDK_FUNC_MINIMIZE;
  if (!self->maximizable_) funciones |= GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gtk_widget_get_window(w), static_cast<GdkWMFunction>(funciones));
}

gboolean VentanaGtk::al_mapear(GtkWidget*, GdkEvent*, gpointer datos) {
  // The view hands each key press to its page and, when the page leaves it unhandled, sends it
  // back through GTK with a mark on the view that lets that second pass go by. A press still on
  // its way when the window hides (the Alt of Alt+F4 on a slow machine) comes back to a hidden
  // window, is dropped, and leaves the mark set: the next key pressed would never reach the page.
  // Back on screen, the view gets one press of no key: it uses up such a mark, or else reaches the
  // page as a key that nothing there answers. (A release does not clear the mark.)
  auto* self = static_cast<VentanaGtk*>(datos);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(self->vista_));
  if (!gw) return FALSE;
  // Where there is no keyboard no key was lost, and a press of no device only makes GTK complain.
  GdkSeat* asiento = gdk_display_get_default_seat(gdk_window_get_display(gw));
  GdkDevice* teclado = asiento ? gdk_seat_get_keyboard(asiento) : nullptr;
  if (!teclado) return FALSE;
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(gw));
  e->key.send_event = TRUE;
  e->key.time = GDK_CURRENT_TIME;
  e->key.keyval = GDK_KEY_VoidSymbol;
  e->key.string = g_strdup("");
  gdk_event_set_device(e, teclado);
  gtk_widget_event(GTK_WIDGET(self->vista_), e);
  gdk_event_free(e);
  return FALSE;
}

gboolean VentanaGtk::al_cambiar_propiedad(GtkWidget*, GdkEventProperty* e, gpointer datos) {
  auto* self = static_cast<VentanaGtk*>(datos);
  if (!self->recentrar_ || !anuncia_bordes(e) || !gtk_widget_get_visible(self->ventana_)) return FALSE;
  // Written as none (or taken away) on the way to the map: the real frame is still to come.
  if (bordes_por_llegar(self->ventana_, bordes(self->ventana_))) return FALSE;
  self->centrar();
  return FALSE;
}

void VentanaGtk::al_mensaje(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer datos) {
  auto* self = static_cast<VentanaGtk*>(datos);
  // Only the text is taken; the engine's value is not kept past this call.
  JSCValue* valor = webkit_javascript_result_get_js_value(resultado);
  if (!valor || !jsc_value_is_string(valor)) return;
  // Read in place: a message may be large, and the bridge refuses one over its bound unread.
  gchar* texto = jsc_value_to_string(valor);
  if (self->manejadores_.mensaje)
    self->manejadores_.mensaje(*self, texto ? std::string_view(texto) : std::string_view());
  g_free(texto);
}

void VentanaGtk::al_terminar_proceso_web(WebKitWebView*, WebKitWebProcessTerminationReason razon, gpointer datos) {
  auto* self = static_cast<VentanaGtk*>(datos);
  if (razon == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->recarga_) return;
  // A dead page hears no request again: it is loaded anew. One that keeps dying soon after each
  // load waits longer every time, up to a minute, rather than spinning.
  constexpr gint64 kPoco = gint64{60} * G_USEC_PER_SEC;
  const bool seguida = self->ultima_recarga_ && g_get_monotonic_time() - self->ultima_recarga_ < kPoco;
  self->espera_recarga_ms_ = seguida ? std::min<guint>(self->espera_recarga_ms_ * 2, 60000) : 500;
  self->recarga_ = g_timeout_add(self->espera_recarga_ms_, &VentanaGtk::recargar, self);
}

gboolean VentanaGtk::recargar(gpointer datos) {
  auto* self = static_cast<VentanaGtk*>(datos);
  self->recarga_ = 0;
  self->ultima_recarga_ = g_get_monotonic_time();
  webkit_web_view_load_uri(self->vista_, self->url_.c_str());
  return G_SOURCE_REMOVE;
}

guint32 VentanaGtk::hora_servidor() const {
  // Focus requests carry a time so that the window manager's focus-stealing prevention lets them through.
#ifdef GDK_WINDOWING_X11
  GdkWindow* gw = gtk_widget_get_window(ventana_);
  if (gw && GDK_IS_X11_WINDOW(gw)) return gdk_x11_get_server_time(gw);
#endif
  return GDK_CURRENT_TIME;
}

void VentanaGtk::mostrar() {
  if (gtk_widget_get_visible(ventana_)) return;
  // Centred again at its first map: by now the window manager has said how wide its frame is.
  // Later it comes back where it was hidden: GTK forgets the place of a hidden window, and the
  // window manager would place it anew.
  if (std::exchange(centrar_al_mostrar_, false)) {
    centrar();
  } else if (posicion_oculta_) {
    gtk_window_move(GTK_WINDOW(ventana_), posicion_oculta_->first, posicion_oculta_->second);
  }
  gtk_widget_show(ventana_);
  gtk_window_present_with_time(GTK_WINDOW(ventana_), hora_servidor());
}

void VentanaGtk::ocultar() {
  if (!gtk_widget_get_visible(ventana_)) return;
  // The frame's corner, which is what gtk_window_move places.
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(ventana_), &x, &y);
  posicion_oculta_.emplace(x, y);
  recentrar_ = false;
  gtk_widget_hide(ventana_);
}

void VentanaGtk::restaurar() {
  if (minimizada_) gtk_window_deiconify(GTK_WINDOW(ventana_));
}

void VentanaGtk::enfocar() {
  if (!gtk_widget_get_visible(ventana_) || minimizada_ || gtk_window_is_active(GTK_WINDOW(ventana_))) return;
  gtk_window_present_with_time(GTK_WINDOW(ventana_), hora_servidor());
}

void VentanaGtk::encima(bool si) { gtk_window_set_keep_above(GTK_WINDOW(ventana_), si); }

void VentanaGtk::centrar() {
  GdkDisplay* pantalla = gtk_widget_get_display(ventana_);
  GdkWindow* gw = gtk_widget_get_window(ventana_);
  GdkMonitor* monitor = gw ? gdk_display_get_monitor_at_window(pantalla, gw) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(pantalla);
  if (!monitor && gdk_display_get_n_monitors(pantalla) > 0) monitor = gdk_display_get_monitor(pantalla, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);

  // The frame is what gets placed. mutter tells it as none before the map and KWin not at all
  // once the window was hidden: the window, placed as if it had none, would hang half a title bar
  // low, so it is centred once more when the manager writes the frame after the map.
  const GtkBorder b = bordes(ventana_);
  recentrar_ = bordes_por_llegar(ventana_, b);
  int ancho = 0, alto = 0;
  gtk_window_get_size(GTK_WINDOW(ventana_), &ancho, &alto);
  ancho += b.left + b.right;
  alto += b.top + b.bottom;
  gtk_window_move(GTK_WINDOW(ventana_), area.x + (area.width - ancho) / 2, area.y + (area.height - alto) / 2);
}

void VentanaGtk::ejecutar_funcion(const std::string& cuerpo, const std::string& datos) {
  // A text argument must be valid UTF-8 (what the framework sends is ASCII JSON already).
  GVariantDict argumentos;
  g_variant_dict_init(&argumentos, nullptr);
  g_variant_dict_insert_value(
      &argumentos, "datos",
      g_variant_new_take_string(g_utf8_make_valid(datos.data(), static_cast<gssize>(datos.size()))));
  // No result callback: nothing of the engine's values reaches this process.
  webkit_web_view_call_async_javascript_function(vista_, cuerpo.c_str(), static_cast<gssize>(cuerpo.size()),
                                                 g_variant_dict_end(&argumentos), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

std::string VentanaGtk::url_actual() const {
  const gchar* uri = webkit_web_view_get_uri(vista_);
  return uri ? uri : "";
}

}  // namespace plataforma::gtk
