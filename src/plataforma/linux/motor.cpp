// Linux: the event loop (GTK main loop), posting work to it, and creating windows and the tray.
#include <atomic>
#include <utility>

#include "plataforma/linux/motor_gtk.h"
#include "plataforma/linux/navegacion.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace plataforma {

namespace gtk {

// ---- ColaUi -------------------------------------------------------------------------------------

bool ColaUi::publicar(std::function<void()> trabajo, bool al_frente) {
  std::lock_guard<std::mutex> l(m_);
  if (cerrada_) return false;
  if (al_frente) {
    pendientes_.push_front(std::move(trabajo));
  } else {
    pendientes_.push_back(std::move(trabajo));
  }
  if (!fuente_) {
    // One source at one priority: the work runs in the order posted, one item per
    // dispatch so that input and drawing are not starved by a burst of posts.
    fuente_ = g_idle_add_full(G_PRIORITY_DEFAULT, &ColaUi::despachar, this, nullptr);
  }
  return true;
}

gboolean ColaUi::despachar(gpointer datos) {
  auto* cola = static_cast<ColaUi*>(datos);
  std::function<void()> trabajo;
  {
    std::lock_guard<std::mutex> l(cola->m_);
    if (cola->pendientes_.empty() || cola->cerrada_) {
      cola->fuente_ = 0;
      return G_SOURCE_REMOVE;
    }
    trabajo = std::move(cola->pendientes_.front());
    cola->pendientes_.pop_front();
  }
  if (trabajo) trabajo();
  return G_SOURCE_CONTINUE;
}

void ColaUi::cerrar() {
  std::deque<std::function<void()>> descartados;
  std::lock_guard<std::mutex> l(m_);
  cerrada_ = true;
  descartados.swap(pendientes_);
  // Nothing of the loop points at the queue any more, so it may go.
  if (fuente_) g_source_remove(std::exchange(fuente_, 0));
  // `descartados` is destroyed after the lock is released (declared first).
}

namespace {

class MotorGtk : public Motor {
 public:
  explicit MotorGtk(const marco::Configuracion& config) : identificador_(config.identificador) {}

  ~MotorGtk() override {
    if (primera_vista_) {
      g_object_remove_weak_pointer(G_OBJECT(primera_vista_), reinterpret_cast<gpointer*>(&primera_vista_));
    }
    bandejas_.clear();
    // Its idle source may still be pending when the loop never ran.
    cola_->cerrar();
  }

  Resultado<void> iniciar() override {
    // A Wayland client cannot keep its window above the others, place it or take the focus, which
    // is what a raised code needs; GNOME and KDE sessions run an X server (Xwayland) beside it.
    // So X11 whenever a display can be opened, Wayland otherwise. A GDK_BACKEND of the user's
    // still picks the order.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) {
      return marco::fallo("cannot open the display: GTK could not be initialised");
    }
#ifdef GDK_WINDOWING_X11
    // The page's processes open a display of their own from this environment, and GTK's order
    // would connect them to the Wayland compositor: they follow the windows to X11 instead. Still
    // start-up, and on X11 GTK has started no thread that could read the environment meanwhile.
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) g_setenv("GDK_BACKEND", "x11", TRUE);
#endif
    iniciado_ = true;
    return {};
  }

  bool publicar(std::function<void()> trabajo) override { return cola_->publicar(std::move(trabajo)); }

  int ejecutar(std::function<void()> al_empezar) override {
    if (al_empezar) cola_->publicar(std::move(al_empezar), /*al_frente=*/true);
    if (!salida_pedida_.load()) gtk_main();
    cola_->cerrar();
    return codigo_.load();
  }

  void salir(int codigo) override {
    codigo_.store(codigo);
    salida_pedida_.store(true);
    // gtk_main_quit belongs to the UI thread: asked through this loop's own queue, ahead of
    // pending work. A request that this loop never runs goes with its queue, and cannot end a
    // later loop of the process.
    cola_->publicar(
        [] {
          if (gtk_main_level() > 0) gtk_main_quit();
        },
        /*al_frente=*/true);
  }

  std::string origen_local() const override { return std::string(esquema_local) + "://local"; }

  Resultado<std::unique_ptr<Ventana>> crear_ventana(const marco::DefinicionVentana& def,
                                                    const std::vector<std::string>& scripts,
                                                    const std::optional<marco::ImagenRgba>& icono,
                                                    ManejadoresVentana manejadores) override {
    if (!iniciado_) return marco::fallo("the event loop is not initialised");
    // Made with the first window, so that a second start, which ends before any window, stays light.
    if (!contexto_) contexto_ = std::make_unique<ContextoWeb>(identificador_);
    auto v = std::make_unique<VentanaGtk>(*contexto_, primera_vista_, def, scripts, icono, std::move(manejadores),
                                          origen_local() + "/" + def.url);
    limitar_navegacion(v->vista(), origen_local());
    if (!primera_vista_) {
      // Later views share the first one's web process.
      primera_vista_ = v->vista();
      g_object_add_weak_pointer(G_OBJECT(primera_vista_), reinterpret_cast<gpointer*>(&primera_vista_));
    }
    return std::unique_ptr<Ventana>(std::move(v));
  }

  Resultado<void> crear_bandeja(DefinicionBandeja def) override {
    if (!iniciado_) return marco::fallo("the event loop is not initialised");
#ifdef GDK_WINDOWING_X11
    // GtkStatusIcon shows only in an X11 tray; on another display it would only log criticals.
    // Without a tray the icon is not there, as under X11 without a tray host.
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return {};
#endif
    bandejas_.push_back(std::make_unique<BandejaGtk>(std::move(def)));
    return {};
  }

 private:
  std::string identificador_;
  std::unique_ptr<ColaUi> cola_ = std::make_unique<ColaUi>();
  bool iniciado_ = false;
  std::unique_ptr<ContextoWeb> contexto_;
  WebKitWebView* primera_vista_ = nullptr;
  std::vector<std::unique_ptr<BandejaGtk>> bandejas_;
  std::atomic<int> codigo_{0};
  std::atomic<bool> salida_pedida_{false};
};

}  // namespace

}  // namespace gtk

std::unique_ptr<Motor> crear_motor(const marco::Configuracion& config) {
  return std::make_unique<gtk::MotorGtk>(config);
}

}  // namespace plataforma
