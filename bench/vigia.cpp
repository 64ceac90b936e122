// The bench's eye on the X display: tells, with the wall-clock time of each, when a window of a
// given title is mapped or unmapped and when its pixels first show what the bench waits for.
//
//   vigia "<window title>"          (DISPLAY from the environment)
//
// Prints one JSON object per line on stdout: {"t": ms, "ev": "mapa"|"desmapa"|"contenido"|"pin",
// "ventana": id}. Reads commands from stdin, one per line: "contenido" or "pin" arms that test,
// "nada" disarms it. An armed test looks at the window's pixels after each change the X server
// reports (DAMAGE) and fires once (see `pasa`).
// Frames are only read while a test is armed, so a quiet bench costs the display nothing.
// VIGIA_VOLCAR=<folder> saves each frame looked at as a PPM named by its time and its count, and
// the frames of the PIN's band that follow its first pixels until the next command.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace {

enum class Prueba { nada, contenido, pin, volcar };

Display* pantalla = nullptr;
std::string titulo_buscado;
Prueba armada = Prueba::nada;
int evento_damage = 0;
std::map<Window, Damage> vigiladas;  // mapped windows of the title

double ahora_ms() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void emitir(const char* ev, Window w) {
  std::printf("{\"t\":%.1f,\"ev\":\"%s\",\"ventana\":%lu}\n", ahora_ms(), ev, static_cast<unsigned long>(w));
  std::fflush(stdout);
}

int sin_errores(Display*, XErrorEvent*) { return 0; }  // windows come and go under our feet

std::string titulo(Window w) {
  static Atom net_wm_name = XInternAtom(pantalla, "_NET_WM_NAME", False);
  static Atom utf8 = XInternAtom(pantalla, "UTF8_STRING", False);
  Atom tipo = None;
  int formato = 0;
  unsigned long n = 0, resto = 0;
  unsigned char* datos = nullptr;
  std::string r;
  if (XGetWindowProperty(pantalla, w, net_wm_name, 0, 1024, False, utf8, &tipo, &formato, &n, &resto, &datos) ==
          Success &&
      datos) {
    r.assign(reinterpret_cast<char*>(datos), n);
    XFree(datos);
    return r;
  }
  char* nombre = nullptr;
  if (XFetchName(pantalla, w, &nombre) && nombre) {
    r = nombre;
    XFree(nombre);
  }
  return r;
}

bool cercano(unsigned long p, int r, int g, int b, int tolerancia) {
  const int pr = static_cast<int>((p >> 16) & 0xff), pg = static_cast<int>((p >> 8) & 0xff),
            pb = static_cast<int>(p & 0xff);
  return std::abs(pr - r) <= tolerancia && std::abs(pg - g) <= tolerancia && std::abs(pb - b) <= tolerancia;
}

// The PIN's six cells, 46 px wide, 7 px apart and 10 px more between the third and the fourth,
// centred in the window: the left edge of cell i counted from the middle of the window.
int celda_izquierda(int i) { return -164 + i * 53 + (i >= 3 ? 17 : 0); }

// Which cell a column falls in (-1 for none), with `margen` px taken off each side of the cell.
int celda_de(int x_desde_centro, int margen) {
  for (int i = 0; i < 6; ++i) {
    const int izq = celda_izquierda(i);
    if (x_desde_centro >= izq + margen && x_desde_centro < izq + 46 - margen) return i;
  }
  return -1;
}

// Whether the window's pixels pass the armed test now:
//   contenido  the page's background (#f5f3fb) covers half of the window;
//   pin        a digit's dark strokes (#1d1b2e) stand in one of the six cells of the middle band
//              and nothing dark stands between the cells (text drawn before the code view is
//              wide, and crosses them).
bool pasa(Window w, long& cuenta) {
  XWindowAttributes a;
  cuenta = 0;
  if (!XGetWindowAttributes(pantalla, w, &a) || a.map_state != IsViewable || a.width < 4 || a.height < 4) return false;
  int y0 = 0, alto = a.height;
  if (armada != Prueba::contenido) {
    y0 = a.height * 35 / 100;
    alto = a.height * 30 / 100;
  }
  XImage* img =
      XGetImage(pantalla, w, 0, y0, static_cast<unsigned>(a.width), static_cast<unsigned>(alto), AllPlanes, ZPixmap);
  if (!img) return false;
  long por_celda[6] = {}, fuera = 0;
  for (int y = 0; y < alto; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      if (armada == Prueba::contenido) {
        if (cercano(p, 0xf5, 0xf3, 0xfb, 2)) ++cuenta;
      } else if (cercano(p, 0x1d, 0x1b, 0x2e, 24)) {
        ++cuenta;
        const int c = celda_de(x - a.width / 2, 0);
        if (c >= 0) {
          ++por_celda[c];
        } else {
          ++fuera;
        }
      }
    }
  }
  if (const char* carpeta = std::getenv("VIGIA_VOLCAR")) {
    // Every frame looked at, as a PPM named by its time: to see what a test saw.
    char nombre[512];
    std::snprintf(nombre, sizeof nombre, "%s/%.1f-%ld.ppm", carpeta, ahora_ms(), cuenta);
    if (FILE* f = std::fopen(nombre, "wb")) {
      std::fprintf(f, "P6 %d %d 255\n", a.width, alto);
      for (int y = 0; y < alto; ++y) {
        for (int x = 0; x < a.width; ++x) {
          const unsigned long p = XGetPixel(img, x, y);
          const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                        static_cast<unsigned char>(p)};
          std::fwrite(rgb, 1, 3, f);
        }
      }
      std::fclose(f);
    }
  }
  XDestroyImage(img);
  if (armada == Prueba::volcar) return false;
  if (armada == Prueba::contenido) return cuenta * 2 >= static_cast<long>(a.width) * alto;
  // A digit's strokes at 42 px cover a few hundred pixels.
  return fuera == 0 && *std::max_element(por_celda, por_celda + 6) >= 60;
}

void mirar(Window w) {
  if (armada == Prueba::nada) return;
  long cuenta = 0;
  if (pasa(w, cuenta)) {
    emitir(armada == Prueba::contenido ? "contenido" : "pin", w);
    // With frames being saved, the ones after the PIN show how its entrance played.
    armada = armada == Prueba::pin && std::getenv("VIGIA_VOLCAR") ? Prueba::volcar : Prueba::nada;
  }
}

void al_mapear(Window w) {
  if (vigiladas.count(w) || titulo(w) != titulo_buscado) return;
  vigiladas[w] = XDamageCreate(pantalla, w, XDamageReportNonEmpty);
  emitir("mapa", w);
  mirar(w);
}

void al_desmapear(Window w) {
  auto it = vigiladas.find(w);
  if (it == vigiladas.end()) return;
  XDamageDestroy(pantalla, it->second);
  vigiladas.erase(it);
  emitir("desmapa", w);
}

void leer_orden() {
  static std::string pendiente;
  char b[256];
  const ssize_t n = read(STDIN_FILENO, b, sizeof b);
  if (n <= 0) std::exit(0);  // the bench went away
  pendiente.append(b, static_cast<size_t>(n));
  for (size_t fin; (fin = pendiente.find('\n')) != std::string::npos;) {
    const std::string orden = pendiente.substr(0, fin);
    pendiente.erase(0, fin + 1);
    armada = orden == "contenido" ? Prueba::contenido : orden == "pin" ? Prueba::pin : Prueba::nada;
    for (const auto& [w, d] : vigiladas) mirar(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: vigia \"<título de la ventana>\"\n");
    return 2;
  }
  titulo_buscado = argv[1];
  pantalla = XOpenDisplay(nullptr);
  if (!pantalla) {
    std::fprintf(stderr, "vigia: no se pudo abrir la pantalla\n");
    return 1;
  }
  int error_damage = 0;
  if (!XDamageQueryExtension(pantalla, &evento_damage, &error_damage)) {
    std::fprintf(stderr, "vigia: el servidor X no tiene la extensión DAMAGE\n");
    return 1;
  }
  XSetErrorHandler(sin_errores);
  const Window raiz = DefaultRootWindow(pantalla);
  // New top-level windows show up as children of the root before the window manager takes them;
  // each is then followed by itself, wherever it is reparented.
  XSelectInput(pantalla, raiz, SubstructureNotifyMask);
  Window r, padre, *hijos = nullptr;
  unsigned n = 0;
  if (XQueryTree(pantalla, raiz, &r, &padre, &hijos, &n)) {
    for (unsigned i = 0; i < n; ++i) XSelectInput(pantalla, hijos[i], StructureNotifyMask);
    XFree(hijos);
  }
  std::printf("{\"t\":%.1f,\"ev\":\"listo\",\"ventana\":0}\n", ahora_ms());
  std::fflush(stdout);

  pollfd fds[2] = {{ConnectionNumber(pantalla), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(pantalla)) {
      XEvent e;
      XNextEvent(pantalla, &e);
      if (e.type == CreateNotify) {
        XSelectInput(pantalla, e.xcreatewindow.window, StructureNotifyMask);
      } else if (e.type == MapNotify) {
        al_mapear(e.xmap.window);
      } else if (e.type == UnmapNotify || e.type == DestroyNotify) {
        al_desmapear(e.type == UnmapNotify ? e.xunmap.window : e.xdestroywindow.window);
      } else if (e.type == evento_damage + XDamageNotify) {
        const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&e);
        XDamageSubtract(pantalla, d->damage, None, None);
        if (vigiladas.count(d->drawable)) mirar(d->drawable);
      }
    }
    XFlush(pantalla);
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) leer_orden();
  }
}
