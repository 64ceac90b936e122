// Linux: the notification-area icon and its menu. GtkStatusIcon is deprecated, but it is the one
// tray API on X11 that reports the left button; the appindicator protocol does not.
#include "plataforma/linux/motor_gtk.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace plataforma::gtk {

namespace {
constexpr const char* clave_id = "didurodo-id";
}

BandejaGtk::BandejaGtk(DefinicionBandeja def) : def_(std::move(def)) {
  icono_ = gtk_status_icon_new();
  gtk_status_icon_set_title(icono_, def_.descripcion.c_str());
  gtk_status_icon_set_tooltip_text(icono_, def_.descripcion.c_str());
  if (def_.imagen) {
    if (GdkPixbuf* p = pixbuf_de_rgba(*def_.imagen)) {
      gtk_status_icon_set_from_pixbuf(icono_, p);
      g_object_unref(p);
    }
  }

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const auto& e : def_.menu) {
    GtkWidget* elemento = gtk_menu_item_new_with_label(e.texto.c_str());
    g_object_set_data_full(G_OBJECT(elemento), clave_id, g_strdup(e.id.c_str()), g_free);
    g_signal_connect(elemento, "activate", G_CALLBACK(&BandejaGtk::al_activar_elemento), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), elemento);
  }
  gtk_widget_show_all(menu_);

  // Both buttons act on their release: the left one is the click, the right one opens the menu at
  // the pointer. (The icon's own "popup-menu" comes on the press, and a menu opened then under the
  // icon closes again when the button is let go over the icon.)
  g_signal_connect(icono_, "button-release-event", G_CALLBACK(&BandejaGtk::al_soltar), this);
  gtk_status_icon_set_visible(icono_, TRUE);
}

BandejaGtk::~BandejaGtk() {
  g_signal_handlers_disconnect_by_data(icono_, this);
  gtk_status_icon_set_visible(icono_, FALSE);
  g_object_unref(icono_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

gboolean BandejaGtk::al_soltar(GtkStatusIcon*, GdkEventButton* e, gpointer datos) {
  auto* self = static_cast<BandejaGtk*>(datos);
  if (self->def_.al_pulsar) {
    self->def_.al_pulsar(e->button == GDK_BUTTON_PRIMARY ? EventoIcono::clic_izquierdo_soltado : EventoIcono::otro);
  }
  if (e->button == GDK_BUTTON_SECONDARY) {
    gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), reinterpret_cast<GdkEvent*>(e));
  }
  return FALSE;
}

void BandejaGtk::al_activar_elemento(GtkMenuItem* elemento, gpointer datos) {
  auto* self = static_cast<BandejaGtk*>(datos);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(elemento), clave_id));
  if (id && self->def_.al_elegir) self->def_.al_elegir(id);
}

}  // namespace plataforma::gtk

#pragma GCC diagnostic pop
