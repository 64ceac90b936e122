// The window commands and the close handler on real windows: an Xvfb with openbox of our own,
// the application running in this process, and the state read back from the X server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "comandos.h"
#include "manejadores.h"
#include "shell_auxiliar.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using prueba_shell::CarpetaTemporal;
using prueba_shell::Entorno;

constexpr int kAncho = 1280, kAlto = 1024;

bool esperar(const std::function<bool()>& condicion, std::chrono::milliseconds limite = 5000ms) {
  auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    if (condicion()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condicion();
}

std::string ejecutar(const std::string& orden) {
  std::string salida;
  if (FILE* f = ::popen((orden + " 2>/dev/null").c_str(), "r")) {
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) salida.append(b, n);
    ::pclose(f);
  }
  return salida;
}

pid_t lanzar(const std::vector<std::string>& orden) {
  std::vector<char*> argv;
  for (const auto& a : orden) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acciones, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &acciones, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&acciones);
  return pid;
}

void terminar(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

bool vivo(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// An X server with a window manager, on a display number nobody else uses.
class ServidorX {
 public:
  bool iniciar() {
    if (ejecutar("command -v Xvfb").empty() || ejecutar("command -v openbox").empty()) return false;
    for (int n = 60 + ::getpid() % 30; n < 140 && xvfb_ < 0; ++n) {
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (std::filesystem::exists(socket) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      xvfb_ = lanzar({"Xvfb", ":" + std::to_string(n), "-nolisten", "tcp", "-screen", "0",
                      std::to_string(kAncho) + "x" + std::to_string(kAlto) + "x24"});
      if (!esperar([&] { return std::filesystem::exists(socket) || !vivo(xvfb_); }) || !vivo(xvfb_)) {
        terminar(xvfb_);
        continue;
      }
      pantalla_ = ":" + std::to_string(n);
    }
    if (xvfb_ < 0) return false;
    ::setenv("DISPLAY", pantalla_.c_str(), 1);
    std::vector<std::string> ob = {"openbox"};
    if (std::filesystem::exists("/etc/xdg/openbox/rc.xml"))
      ob = {"openbox", "--config-file", "/etc/xdg/openbox/rc.xml"};
    openbox_ = lanzar(ob);
    auto gestor = [] {
      return ejecutar("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
    };
    return esperar(gestor);
  }

  // The first synthetic key of a session moves the X server to the test keyboard, and the window
  // manager reloads its key bindings on that change: a binding pressed meanwhile (Alt+F4) is lost.
  // Show and hide the desktop with the manager's own key until it has answered both ways.
  static bool teclas_del_gestor_listas() {
    auto escritorio = [] { return ejecutar("xprop -root _NET_SHOWING_DESKTOP").find("= 1") != std::string::npos; };
    for (bool quiero : {true, false}) {
      bool listo = false;
      for (int intento = 0; intento < 5 && !listo; ++intento) {
        ejecutar("xdotool key super+d");
        listo = esperar([&] { return escritorio() == quiero; }, 3000ms);
      }
      if (!listo) return false;
    }
    return true;
  }

  ~ServidorX() {
    terminar(openbox_);
    terminar(xvfb_);
  }

 private:
  pid_t xvfb_ = -1, openbox_ = -1;
  std::string pantalla_;
};

// What the X server says about one window.
struct EstadoX {
  std::string id;
  std::string estado() const { return ejecutar("xprop -id " + id + " _NET_WM_STATE"); }
  bool visible() const { return ejecutar("xwininfo -id " + id).find("IsViewable") != std::string::npos; }
  bool encima() const { return estado().find("_NET_WM_STATE_ABOVE") != std::string::npos; }
  bool minimizada() const { return estado().find("_NET_WM_STATE_HIDDEN") != std::string::npos; }
  bool activa() const {
    auto a = ejecutar("xdotool getactivewindow");
    return !a.empty() && std::stoul(a) == std::stoul(id);
  }
  // Client area: x, y, width, height.
  std::array<int, 4> geometria() const {
    std::array<int, 4> g{-1, -1, -1, -1};
    auto s = ejecutar("xdotool getwindowgeometry " + id);
    std::sscanf(s.c_str(), "Window %*s\n Position: %d,%d (screen: %*d)\n Geometry: %dx%d", &g[0], &g[1], &g[2], &g[3]);
    return g;
  }
  bool centrada() const {
    auto g = geometria();
    // The frame's title bar shifts the client area a little.
    return std::abs(g[0] + g[2] / 2 - kAncho / 2) <= 10 && std::abs(g[1] + g[3] / 2 - kAlto / 2) <= 40;
  }
};

std::string buscar(const std::string& titulo, bool solo_visibles = false) {
  auto s =
      ejecutar(std::string("xdotool search ") + (solo_visibles ? "--onlyvisible " : "") + "--name '^" + titulo + "$'");
  return s.substr(0, s.find('\n'));
}

class VentanasReales : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.iniciar()) GTEST_SKIP() << "Xvfb with openbox could not be started";
    ASSERT_TRUE(ServidorX::teclas_del_gestor_listas()) << "openbox never answered its show-desktop key";
  }
  ServidorX x_;
  CarpetaTemporal tmp_;
  Entorno datos_{"XDG_DATA_HOME", tmp_ / "datos"}, cache_{"XDG_CACHE_HOME", tmp_ / "cache"},
      config_{"XDG_CONFIG_HOME", tmp_ / "config"}, runtime_{"XDG_RUNTIME_DIR", tmp_.ruta()};
};

TEST_F(VentanasReales, ComandosDeVentanaYCierre) {
  const std::string principal = "prueba-main-" + std::to_string(::getpid());
  const std::string popup = "prueba-popup-" + std::to_string(::getpid());

  marco::Configuracion cfg;
  cfg.identificador = "es.orvane.didurodo.prueba";
  cfg.nombre_producto = "Orvane Verurav Didurodo";
  marco::DefinicionVentana dm;
  dm.etiqueta = "main";
  dm.titulo = principal;
  dm.ancho = 400;
  dm.alto = 300;
  dm.visible = false;
  marco::DefinicionVentana dp;
  dp.etiqueta = "popup";
  dp.titulo = popup;
  dp.ancho = 200;
  dp.alto = 100;
  dp.visible = false;
  dp.decorada = false;
  dp.siempre_encima = true;
  dp.sin_barra_tareas = true;
  cfg.ventanas = {dm, dp};

  marco::Aplicacion app;
  app.al_evento_ventana(al_cerrar_ventana);
  std::thread conductor;

  // A command as the page sends it: dispatched on the UI thread; gives the answer.
  auto comando = [&](const std::string& nombre, json args = json::object()) {
    auto promesa = std::make_shared<std::promise<std::string>>();
    auto futuro = promesa->get_future();
    app.publicar([&app, nombre, args, promesa] {
      marco::Llamada l;
      l.nombre = nombre;
      l.argumentos = args;
      l.app = &app;
      l.respuesta =
          marco::Respuesta([promesa](bool ok, std::string t) { promesa->set_value((ok ? "" : "fallo:") + t); });
      if (!atender_comando(l)) promesa->set_value("no atendido");
    });
    if (futuro.wait_for(5s) != std::future_status::ready) return std::string("sin respuesta");
    return futuro.get();
  };

  auto escenarios = [&] {
    EstadoX m;
    auto popup_invisible = [&] { return buscar(popup, true).empty(); };

    // Shows a hidden window, focused, without changing always-on-top or centring it.
    ASSERT_EQ(comando("mostrar_principal"), "null");
    ASSERT_TRUE(esperar([&] { return !(m.id = buscar(principal, true)).empty(); }));
    EXPECT_TRUE(esperar([&] { return m.visible() && m.activa(); }));
    EXPECT_FALSE(m.encima());
    ejecutar("xdotool windowmove --sync " + m.id + " 20 30");
    auto antes = m.geometria();
    ASSERT_EQ(comando("mostrar_principal"), "null");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m.geometria(), antes);

    // A hidden, minimised window, away from the centre, comes back visible, restored, above,
    // centred and focused.
    ASSERT_FALSE(m.centrada());
    ejecutar("xdotool windowminimize --sync " + m.id);
    EXPECT_TRUE(esperar([&] { return m.minimizada(); }));
    ASSERT_EQ(comando("ocultar_popup"), "null");
    EXPECT_TRUE(esperar([&] { return !m.visible(); }));
    ASSERT_EQ(comando("mostrar_popup", {{"enfocar", true}}), "null");
    EXPECT_TRUE(esperar([&] { return m.visible() && !m.minimizada() && m.encima() && m.centrada() && m.activa(); }))
        << m.estado() << " centrada=" << m.centrada() << " activa=" << m.activa();

    // Showing the main window again keeps it above and where the user put it.
    ejecutar("xdotool windowmove --sync " + m.id + " 20 30");
    antes = m.geometria();
    ASSERT_EQ(comando("mostrar_principal"), "null");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m.geometria(), antes);
    EXPECT_TRUE(m.encima());

    // Already shown and above, but moved away: every call centres it again.
    ASSERT_EQ(comando("mostrar_popup"), "null");
    EXPECT_TRUE(esperar([&] { return m.centrada() && m.encima() && m.activa(); }));

    // Moved, hidden, and neither above nor centred when shown again: it comes back where it was.
    ejecutar("xdotool windowmove --sync " + m.id + " 700 420");
    antes = m.geometria();
    ASSERT_EQ(comando("ocultar_popup"), "null");
    EXPECT_TRUE(esperar([&] { return !m.visible(); }));
    ASSERT_EQ(comando("ocultar_popup"), "null");  // already hidden
    ASSERT_EQ(comando("mostrar_principal"), "null");
    // Focused too, so that no focus request of it is left to take the focus from the next window.
    EXPECT_TRUE(esperar([&] { return m.visible() && m.activa(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(m.encima());
    EXPECT_EQ(m.geometria(), antes);

    // "enfocar" false: raised above and centred, but the focus stays with another program.
    pid_t otra = lanzar({"xmessage", "-title", "otra-" + std::to_string(::getpid()), "otra"});
    EstadoX o;
    EXPECT_TRUE(esperar([&] { return !(o.id = buscar("otra-" + std::to_string(::getpid()), true)).empty(); }));
    ejecutar("xdotool windowactivate --sync " + o.id);
    EXPECT_TRUE(esperar([&] { return o.activa(); }));
    ASSERT_EQ(comando("mostrar_popup", {{"enfocar", false}}), "null");
    EXPECT_TRUE(esperar([&] { return m.encima() && m.centrada(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(o.activa());
    EXPECT_FALSE(m.activa());
    ASSERT_EQ(comando("mostrar_popup", {{"enfocar", nullptr}}), "null");
    EXPECT_TRUE(esperar([&] { return m.activa(); }));
    terminar(otra);

    // None of the commands ever showed the popup window.
    EXPECT_TRUE(popup_invisible());

    // Closing the main window hides it; the program goes on and brings it back where the owner
    // had moved it.
    ejecutar("xdotool windowmove --sync " + m.id + " 20 30");
    antes = m.geometria();
    ejecutar("xdotool windowactivate --sync " + m.id);
    ejecutar("xdotool key alt+F4");
    EXPECT_TRUE(esperar([&] { return !m.visible(); }));
    ASSERT_EQ(comando("mostrar_principal"), "null");
    EXPECT_TRUE(esperar([&] { return m.visible() && m.activa(); }));
    EXPECT_EQ(m.geometria(), antes);

    // Closing the popup window hides it too.
    app.ventana("popup")->mostrar();
    EstadoX p;
    ASSERT_TRUE(esperar([&] { return !(p.id = buscar(popup, true)).empty(); }));
    ejecutar("xdotool windowactivate --sync " + p.id);
    ejecutar("xdotool key alt+F4");
    EXPECT_TRUE(esperar([&] { return !p.visible(); }));
    EXPECT_TRUE(m.visible());
  };

  app.al_preparar([&](marco::Aplicacion&) -> marco::Resultado<void> {
    conductor = std::thread([&] {
      escenarios();
      app.salir(0);
    });
    return {};
  });
  auto r = app.correr(cfg);
  if (conductor.joinable()) conductor.join();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor(), 0);
}

}  // namespace
