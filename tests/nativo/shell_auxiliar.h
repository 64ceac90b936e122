#pragma once
// Small helpers shared by the shell's tests: a temporary folder, an environment variable set
// for one test, and running a piece of a test as an ordinary user.
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace prueba_shell {

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "shell-XXXXXX").string();
    ruta_ = ::mkdtemp(plantilla.data());
    // Reachable by the ordinary user some tests switch to.
    ::chmod(ruta_.c_str(), 0755);
  }
  ~CarpetaTemporal() {
    std::error_code e;
    std::filesystem::remove_all(ruta_, e);
  }
  const std::string& ruta() const { return ruta_; }
  std::string operator/(const std::string& resto) const { return ruta_ + "/" + resto; }

 private:
  std::string ruta_;
};

class Entorno {
 public:
  Entorno(const char* nombre, std::optional<std::string> valor) : nombre_(nombre) {
    if (const char* v = std::getenv(nombre)) antes_ = v;
    if (valor) {
      ::setenv(nombre, valor->c_str(), 1);
    } else {
      ::unsetenv(nombre);
    }
  }
  ~Entorno() {
    if (antes_) {
      ::setenv(nombre_, antes_->c_str(), 1);
    } else {
      ::unsetenv(nombre_);
    }
  }

 private:
  const char* nombre_;
  std::optional<std::string> antes_;
};

// A client of the Unix socket at `ruta`: its descriptor, or -1 when nothing listens there.
inline int conectar_unix(const std::string& ruta) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un dir{};
  dir.sun_family = AF_UNIX;
  std::strncpy(dir.sun_path, ruta.c_str(), sizeof dir.sun_path - 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

inline std::optional<std::string> leer(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void escribir(const std::string& ruta, const std::string& contenido) {
  std::ofstream(ruta, std::ios::binary | std::ios::trunc) << contenido;
}

inline unsigned modo(const std::string& ruta) {
  struct stat st {};
  if (::stat(ruta.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

constexpr uid_t kUsuarioComun = 65534;  // nobody

// Runs `f` in a child process (as user/group 65534 when this one runs as root, since root passes
// every permission check) and gives the text it wrote back, or none when the child failed.
inline std::optional<std::string> en_proceso_hijo(const std::function<std::string()>& f, bool como_usuario_comun) {
  int tubo[2];
  if (::pipe(tubo) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(tubo[0]);
    if (como_usuario_comun && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kUsuarioComun, kUsuarioComun, kUsuarioComun) != 0 ||
          ::setresuid(kUsuarioComun, kUsuarioComun, kUsuarioComun) != 0)
        ::_exit(3);
    }
    std::string salida = f();
    ssize_t n = ::write(tubo[1], salida.data(), salida.size());
    ::_exit(n == static_cast<ssize_t>(salida.size()) ? 0 : 4);
  }
  ::close(tubo[1]);
  std::string salida;
  char b[4096];
  ssize_t n;
  while ((n = ::read(tubo[0], b, sizeof b)) > 0) salida.append(b, static_cast<size_t>(n));
  ::close(tubo[0]);
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return std::nullopt;
  return salida;
}

}  // namespace prueba_shell
