// Linux: one running instance per user session. A lock file held while the claim lives marks the
// running instance; its Unix socket in the session's runtime folder takes the
// hand-over of a second start, on the UI thread.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <thread>

#include "marco/plataforma.h"
#include "plataforma/linux/xdg.h"

namespace plataforma {

using gtk::variable_ruta;

namespace {

using Reloj = std::chrono::steady_clock;

constexpr size_t cabecera = 8;                         // tag + length, each 4 bytes little-endian
constexpr uint32_t tamano_maximo = 16u * 1024 * 1024;  // far above any command line
// Hand-overs being read at once; a start sends its whole message at once, so only connections
// that stall ever wait here.
constexpr size_t pendientes_maximas = 16;

std::string carpeta_sesion() { return variable_ruta("XDG_RUNTIME_DIR").value_or(g_get_user_runtime_dir()); }

void poner_u32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint32_t leer_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool direccion(const std::string& ruta, sockaddr_un& dir) {
  std::memset(&dir, 0, sizeof dir);
  dir.sun_family = AF_UNIX;
  if (ruta.size() >= sizeof dir.sun_path) return false;
  std::memcpy(dir.sun_path, ruta.c_str(), ruta.size() + 1);
  return true;
}

int milisegundos_hasta(Reloj::time_point limite) {
  const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Reloj::now()).count();
  return resto > 0 ? static_cast<int>(resto) : 0;
}

// ---- the running instance ------------------------------------------------------------------

struct Conexion;

struct Receptor {
  std::function<void(const Traspaso&)> al_traspaso;
  std::list<Conexion*> pendientes;  // oldest first
};

struct Conexion {
  int fd;
  Receptor* receptor;
  std::vector<uint8_t> recibido;
  std::list<Conexion*>::iterator puesto;
  guint fuente_lectura = 0;
  guint fuente_plazo = 0;  // the sender's own wait: a connection is never kept longer
};

// Ends what is kept of a connection and gives its descriptor, still open. Also called from inside
// either source's own callback, which GLib allows.
int soltar(Conexion* c) {
  g_source_remove(c->fuente_lectura);
  g_source_remove(c->fuente_plazo);
  c->receptor->pendientes.erase(c->puesto);
  const int fd = c->fd;
  delete c;
  return fd;
}

void cerrar_conexion(Conexion* c) { close(soltar(c)); }

// The sender writes its message and nothing more, and keeps its end open until the answer comes
// or its own wait runs out. Anything but "nothing more yet" after the message means that it has
// given up, ended, or is no start of ours.
bool remitente_espera(int fd) {
  uint8_t b;
  const ssize_t n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

gboolean al_leer(gint fd, GIOCondition, gpointer datos) {
  auto* c = static_cast<Conexion*>(datos);
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n <= 0) {
      // The other start went away before its message was whole.
      cerrar_conexion(c);
      return G_SOURCE_REMOVE;
    }
    c->recibido.insert(c->recibido.end(), buf, buf + n);
    if (c->recibido.size() < cabecera) continue;
    const uint32_t largo = leer_u32(c->recibido.data() + 4);
    if (largo > tamano_maximo) {
      cerrar_conexion(c);
      return G_SOURCE_REMOVE;
    }
    if (c->recibido.size() < cabecera + largo) continue;

    // No longer pending, so that nothing closes it while the hand-over is acted on.
    const Receptor& receptor = *c->receptor;
    const std::vector<uint8_t> mensaje = std::move(c->recibido);
    soltar(c);
    // A hand-over read only after its sender stopped waiting (this thread was busy for longer
    // than that wait) is not acted on: that start has already ended as if nobody answered.
    if (mensaje.size() == cabecera + largo && remitente_espera(fd)) {
      Traspaso t;
      t.etiqueta = leer_u32(mensaje.data());
      t.datos.assign(mensaje.begin() + cabecera, mensaje.end());
      if (receptor.al_traspaso) receptor.al_traspaso(t);
      const uint8_t hecho = 1;
      (void)send(fd, &hecho, 1, MSG_NOSIGNAL);
    }
    close(fd);
    return G_SOURCE_REMOVE;
  }
}

gboolean al_vencer_plazo(gpointer datos) {
  cerrar_conexion(static_cast<Conexion*>(datos));
  return G_SOURCE_REMOVE;
}

gboolean al_conectar(gint fd, GIOCondition, gpointer datos) {
  const int s = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (s < 0) return G_SOURCE_CONTINUE;
  // Only a start of the same user may hand over.
  ucred credenciales{};
  socklen_t largo = sizeof credenciales;
  if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &credenciales, &largo) != 0 || credenciales.uid != getuid()) {
    close(s);
    return G_SOURCE_CONTINUE;
  }
  auto* receptor = static_cast<Receptor*>(datos);
  // Connections that stall must not use up the program's descriptors: the oldest makes room.
  if (receptor->pendientes.size() >= pendientes_maximas) cerrar_conexion(receptor->pendientes.front());
  auto* c = new Conexion{s, receptor, {}, {}};
  c->puesto = receptor->pendientes.insert(receptor->pendientes.end(), c);
  c->fuente_lectura = g_unix_fd_add(s, G_IO_IN, &al_leer, c);
  c->fuente_plazo = g_timeout_add(static_cast<guint>(espera_traspaso.count()), &al_vencer_plazo, c);
  return G_SOURCE_CONTINUE;
}

// The running instance's claim: the lock held, the socket listened on, and the hand-overs being
// read. Letting go of it closes every one of them, so that no source of the loop is left pointing
// at it.
class ReclamoLinux final : public ReclamoInstancia {
 public:
  ReclamoLinux(int cerrojo, std::string ruta, std::function<void(const Traspaso&)> al_traspaso)
      : cerrojo_(cerrojo), ruta_(std::move(ruta)), receptor_{std::move(al_traspaso), {}} {}

  ~ReclamoLinux() override {
    if (fuente_) g_source_remove(fuente_);
    while (!receptor_.pendientes.empty()) cerrar_conexion(receptor_.pendientes.front());
    if (escucha_ >= 0) {
      close(escucha_);
      // Ours while the lock is held: the next start finds nothing to connect to.
      unlink(ruta_.c_str());
    }
    close(cerrojo_);
  }

  Resultado<void> escuchar(const sockaddr_un& dir) {
    // We hold the lock, so whatever sits at the path is left over from an instance that ended.
    if (unlink(ruta_.c_str()) != 0 && errno != ENOENT) return marco::fallo(ruta_ + ": " + texto_error_sistema(errno));
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return marco::fallo(texto_error_sistema(errno));
    // Nobody can connect between bind and listen, so tightening the mode in between is race-free.
    if (bind(s, reinterpret_cast<const sockaddr*>(&dir), sizeof dir) != 0 || chmod(ruta_.c_str(), 0600) != 0 ||
        listen(s, 16) != 0) {
      const int e = errno;
      close(s);
      return marco::fallo(ruta_ + ": " + texto_error_sistema(e));
    }
    escucha_ = s;
    fuente_ = g_unix_fd_add(s, G_IO_IN, &al_conectar, &receptor_);
    return {};
  }

 private:
  int cerrojo_;
  std::string ruta_;
  Receptor receptor_;
  int escucha_ = -1;
  guint fuente_ = 0;
};

// ---- a second start ------------------------------------------------------------------------

bool enviar_todo(int s, const std::vector<uint8_t>& bytes, Reloj::time_point limite) {
  size_t hecho = 0;
  while (hecho < bytes.size()) {
    const ssize_t n = send(s, bytes.data() + hecho, bytes.size() - hecho, MSG_NOSIGNAL);
    if (n > 0) {
      hecho += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{s, POLLOUT, 0};
      const int espera = milisegundos_hasta(limite);
      if (espera == 0 || poll(&p, 1, espera) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

void esperar_respuesta(int s, Reloj::time_point limite) {
  for (;;) {
    pollfd p{s, POLLIN, 0};
    const int espera = milisegundos_hasta(limite);
    if (espera == 0) return;
    const int r = poll(&p, 1, espera);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    uint8_t respuesta;
    const ssize_t n = recv(s, &respuesta, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return;  // the answer, or the end of the connection
  }
}

// Hands the start over; the answer, a time-out and any failure end the same way.
void entregar(const sockaddr_un& dir, const Traspaso& traspaso) {
  std::vector<uint8_t> mensaje;
  poner_u32(mensaje, traspaso.etiqueta);
  poner_u32(mensaje, static_cast<uint32_t>(traspaso.datos.size()));
  mensaje.insert(mensaje.end(), traspaso.datos.begin(), traspaso.datos.end());

  for (int intento = 0; intento < intentos_traspaso; ++intento) {
    if (intento > 0) std::this_thread::sleep_for(pausa_entre_intentos_traspaso);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) continue;
    if (connect(s, reinterpret_cast<const sockaddr*>(&dir), sizeof dir) != 0) {
      close(s);
      continue;
    }
    // Sends the whole message and then only waits: the running instance reads the end of this
    // connection as the sign that this start no longer waits.
    const auto limite = Reloj::now() + espera_traspaso;
    if (enviar_todo(s, mensaje, limite)) esperar_respuesta(s, limite);
    close(s);
    return;
  }
}

}  // namespace

Resultado<Arranque> instancia_unica(const std::string& identificador, const Traspaso& traspaso,
                                    std::function<void(const Traspaso&)> al_traspaso) {
  if (identificador.empty() || identificador.find('/') != std::string::npos) {
    return marco::fallo("invalid application identifier for the single-instance socket: " + identificador);
  }
  const std::string carpeta = carpeta_sesion();
  const std::string ruta = unir_ruta(carpeta, identificador + "-si");
  sockaddr_un dir;
  if (!direccion(ruta, dir)) return marco::fallo("single-instance socket path too long: " + ruta);
  if (g_mkdir_with_parents(carpeta.c_str(), 0700) != 0)
    return marco::fallo(carpeta + ": " + texto_error_sistema(errno));

  const std::string ruta_cerrojo = ruta + ".lock";
  const int cerrojo = open(ruta_cerrojo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (cerrojo < 0) return marco::fallo(ruta_cerrojo + ": " + texto_error_sistema(errno));
  if (flock(cerrojo, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    close(cerrojo);
    if (e != EWOULDBLOCK) return marco::fallo(ruta_cerrojo + ": " + texto_error_sistema(e));
    entregar(dir, traspaso);
    return Arranque{};
  }
  // The lock stays held (its descriptor open) for as long as the claim lives.
  auto reclamo = std::make_unique<ReclamoLinux>(cerrojo, ruta, std::move(al_traspaso));
  if (auto r = reclamo->escuchar(dir); !r) return marco::fallo(r.error());
  return Arranque{Instancia::primera, std::move(reclamo)};
}

}  // namespace plataforma
