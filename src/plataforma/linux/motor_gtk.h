#pragma once
// Pieces of the GTK backend shared between its files.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "marco/plataforma.h"

namespace plataforma::gtk {

inline constexpr const char* esquema_local = "didurodo";
inline constexpr const char* nombre_manejador_puente = "puente";

// The UI thread's queue of posted work: one idle source drains it in order.
class ColaUi {
 public:
  bool publicar(std::function<void()> trabajo, bool al_frente = false);
  // Called once the loop has ended (on the UI thread): later posts are refused, pending work is
  // dropped, and the loop is left with nothing that points at the queue.
  void cerrar();

 private:
  static gboolean despachar(gpointer datos);
  std::mutex m_;
  std::deque<std::function<void()>> pendientes_;
  guint fuente_ = 0;  // the idle source that drains the queue, while one is pending
  bool cerrada_ = false;
};

// The one web context of the process: persistent storage and the local scheme.
class ContextoWeb {
 public:
  explicit ContextoWeb(const std::string& identificador);
  ~ContextoWeb();
  WebKitWebContext* contexto() const { return contexto_; }
  WebKitSettings* ajustes() const { return ajustes_; }

 private:
  WebKitWebContext* contexto_ = nullptr;
  WebKitSettings* ajustes_ = nullptr;
};

// What the local scheme needs to answer a view's request.
void asociar_servidor(WebKitWebView* vista, std::function<marco::RespuestaPagina(const PeticionLocal&)>* servir);

// A web view with its own user content manager and the "puente" message handler.
WebKitWebView* crear_vista_web(const ContextoWeb& ctx, WebKitWebView* relacionada,
                               const std::vector<std::string>& scripts, bool transparente);

class VentanaGtk : public Ventana {
 public:
  VentanaGtk(const ContextoWeb& ctx, WebKitWebView* relacionada, const marco::DefinicionVentana& def,
             const std::vector<std::string>& scripts, const std::optional<marco::ImagenRgba>& icono,
             ManejadoresVentana manejadores, const std::string& url);
  ~VentanaGtk() override;

  const std::string& etiqueta() const override { return etiqueta_; }
  void mostrar() override;
  void ocultar() override;
  void restaurar() override;
  void enfocar() override;
  void encima(bool si) override;
  void centrar() override;
  std::string url_actual() const override;
  void ejecutar_funcion(const std::string& cuerpo, const std::string& datos) override;

  WebKitWebView* vista() const { return vista_; }

 private:
  static gboolean al_borrar(GtkWidget*, GdkEvent*, gpointer datos);
  static gboolean al_cambiar_estado(GtkWidget*, GdkEventWindowState* e, gpointer datos);
  static void al_realizar(GtkWidget*, gpointer datos);
  static gboolean al_mapear(GtkWidget*, GdkEvent*, gpointer datos);
  static gboolean al_cambiar_propiedad(GtkWidget*, GdkEventProperty* e, gpointer datos);
  static void al_mensaje(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer datos);
  static void al_terminar_proceso_web(WebKitWebView*, WebKitWebProcessTerminationReason razon, gpointer datos);
  static gboolean recargar(gpointer datos);
  guint32 hora_servidor() const;

  std::string etiqueta_;
  ManejadoresVentana manejadores_;
  std::string url_;
  guint recarga_ = 0;          // pending reload after the page's process died
  gint64 ultima_recarga_ = 0;  // monotonic µs
  guint espera_recarga_ms_ = 0;
  GtkWidget* ventana_ = nullptr;
  WebKitWebView* vista_ = nullptr;
  bool minimizable_ = true;
  bool maximizable_ = true;
  bool minimizada_ = false;
  bool centrar_al_mostrar_ = false;
  // Centred before the window manager told the frame: centred again once it writes it.
  bool recentrar_ = false;
  std::optional<std::pair<int, int>> posicion_oculta_;  // where the window was when last hidden
};

// A pixbuf owning a copy of the image; none for an empty or inconsistent image.
GdkPixbuf* pixbuf_de_rgba(const marco::ImagenRgba& imagen);
// The image scaled to the usual window-icon sizes (a list of pixbufs to free with g_list_free_full).
GList* iconos_de_ventana(const marco::ImagenRgba& imagen);

// Keeps a notification-area icon, its menu and its handlers for the life of the process.
class BandejaGtk {
 public:
  explicit BandejaGtk(DefinicionBandeja def);
  ~BandejaGtk();

 private:
  static gboolean al_soltar(GtkStatusIcon*, GdkEventButton* e, gpointer datos);
  static void al_activar_elemento(GtkMenuItem* elemento, gpointer datos);

  DefinicionBandeja def_;
  GtkStatusIcon* icono_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace plataforma::gtk
