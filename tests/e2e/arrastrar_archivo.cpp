// Test tool: a small window whose button can be dragged like a file from a file manager, so that
// the end-to-end tests can drop a real file on the program's windows with the pointer.
//
//   arrastrar_archivo <address, e.g. file:///tmp/x.txt>
//
// Prints "listo" once its window is on screen, "aceptado" when a drop target takes the drag, and
// "fin" when a drag has ended, dropped or not.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

const char* direccion = nullptr;

void dar_datos(GtkWidget*, GdkDragContext*, GtkSelectionData* datos, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>(direccion), nullptr};
  gtk_selection_data_set_uris(datos, uris);
}

void al_cambiar_accion(GdkDragContext*, GdkDragAction accion, gpointer) {
  if (accion == 0) return;
  std::puts("aceptado");
  std::fflush(stdout);
}

// The drop target answers each position with whether it takes the drop; a drop let go before the
// first yes is cancelled, so the test waits for it.
void al_empezar(GtkWidget*, GdkDragContext* contexto, gpointer) {
  g_signal_connect(contexto, "action-changed", G_CALLBACK(al_cambiar_accion), nullptr);
}

void al_terminar(GtkWidget*, GdkDragContext*, gpointer) {
  std::puts("fin");
  std::fflush(stdout);
}

gboolean al_dibujar(GtkWidget*, cairo_t*, gpointer) {
  static bool dicho = false;
  if (!dicho) {
    dicho = true;
    std::puts("listo");
    std::fflush(stdout);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fputs("uso: arrastrar_archivo DIRECCION\n", stderr);
    return 2;
  }
  direccion = argv[1];
  GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(ventana), "arrastrar-archivo");
  gtk_window_set_default_size(GTK_WINDOW(ventana), 120, 60);
  GtkWidget* boton = gtk_button_new_with_label("archivo");
  gtk_container_add(GTK_CONTAINER(ventana), boton);
  gtk_drag_source_set(boton, GDK_BUTTON1_MASK, nullptr, 0,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  gtk_drag_source_add_uri_targets(boton);
  g_signal_connect(boton, "drag-data-get", G_CALLBACK(dar_datos), nullptr);
  g_signal_connect(boton, "drag-begin", G_CALLBACK(al_empezar), nullptr);
  g_signal_connect(boton, "drag-end", G_CALLBACK(al_terminar), nullptr);
  g_signal_connect_after(boton, "draw", G_CALLBACK(al_dibujar), nullptr);
  g_signal_connect(ventana, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(ventana);
  gtk_main();
  return 0;
}
