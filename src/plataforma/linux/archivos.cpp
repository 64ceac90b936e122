// Linux: the application-data folder, whole-file reads and writes, the token's protection and
// the system's text of a failed operation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "plataforma/plataforma.h"

namespace plataforma {

namespace {

// Only absolute values count, as the XDG base-directory rules say.
std::optional<std::string> variable_ruta(const char* nombre) {
  const char* v = std::getenv(nombre);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::string(v);
}

// Leaves errno at the failing code too, so callers in this backend can tell refusals apart.
Fallo fallo_errno(int codigo) {
  Fallo f{texto_error_sistema(codigo)};
  errno = codigo;
  return f;
}

bool escribir_todo(int fd, const std::vector<uint8_t>& bytes) {
  size_t hecho = 0;
  while (hecho < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    hecho += static_cast<size_t>(n);
  }
  return true;
}

std::string carpeta_de(const std::string& ruta) {
  auto barra = ruta.find_last_of('/');
  if (barra == std::string::npos) return ".";
  if (barra == 0) return "/";
  return ruta.substr(0, barra);
}

// Writes into a new file beside the target and renames it over the target, so a reader (or a
// failure half-way) never sees a part of the new content.
Resultado<void> escribir_por_reemplazo(const std::string& ruta, const std::vector<uint8_t>& bytes, mode_t modo) {
  std::string carpeta = carpeta_de(ruta);
  std::string nombre = ruta.substr(ruta.find_last_of('/') + 1);
  std::string temporal = carpeta + "/." + nombre + ".XXXXXX";
  int fd = ::mkostemp(temporal.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return fallo_errno(errno);
  auto abandonar = [&](int codigo) {
    ::close(fd);
    ::unlink(temporal.c_str());
    return fallo_errno(codigo);
  };
  if (modo != 0600 && ::fchmod(fd, modo) != 0) return abandonar(errno);
  if (!escribir_todo(fd, bytes)) return abandonar(errno);
  if (::fsync(fd) != 0) return abandonar(errno);
  if (::close(fd) != 0) {
    int codigo = errno;
    ::unlink(temporal.c_str());
    return fallo_errno(codigo);
  }
  if (::rename(temporal.c_str(), ruta.c_str()) != 0) {
    int codigo = errno;
    ::unlink(temporal.c_str());
    return fallo_errno(codigo);
  }
  // Make the rename itself last across a power cut; a failure here loses nothing already written.
  int dir = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::optional<std::string> carpeta_datos_usuario() {
  if (auto c = variable_ruta("XDG_CONFIG_HOME")) return c;
  if (auto h = variable_ruta("HOME")) return *h + "/.config";
  return std::nullopt;
}

Resultado<void> crear_carpetas(const std::string& ruta) {
  if (ruta.empty()) return fallo_errno(ENOENT);
  // Each missing component in turn, from the root down; one that exists is no failure.
  for (size_t pos = 1; pos <= ruta.size(); ++pos) {
    if (pos != ruta.size() && ruta[pos] != '/') continue;
    std::string parte = ruta.substr(0, pos);
    if (parte.empty() || parte.back() == '/') continue;
    if (::mkdir(parte.c_str(), 0700) == 0) continue;
    int codigo = errno;
    struct stat st {};
    if (codigo == EEXIST && ::stat(parte.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (codigo == EEXIST) codigo = ENOTDIR;
    return fallo_errno(codigo);
  }
  return {};
}

Resultado<void> escribir_archivo_privado(const std::string& ruta, const std::vector<uint8_t>& bytes) {
  return escribir_por_reemplazo(ruta, bytes, 0600);
}

Resultado<void> escribir_archivo(const std::string& ruta, const std::vector<uint8_t>& bytes) {
  return escribir_por_reemplazo(ruta, bytes, 0644);
}

std::optional<std::vector<uint8_t>> leer_archivo(const std::string& ruta) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t trozo[65536];
  for (;;) {
    ssize_t n = ::read(fd, trozo, sizeof trozo);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), trozo, trozo + n);
  }
  ::close(fd);
  return bytes;
}

bool existe(const std::string& ruta) {
  struct stat st {};
  return ::stat(ruta.c_str(), &st) == 0;
}

void borrar_archivo(const std::string& ruta) { ::unlink(ruta.c_str()); }

// No user-bound cipher on a plain Linux desktop: the file's owner-only mode guards the token.
Resultado<std::vector<uint8_t>> proteger(const std::vector<uint8_t>& bytes) { return bytes; }

std::optional<std::vector<uint8_t>> desproteger(const std::vector<uint8_t>&) { return std::nullopt; }

std::string texto_error_sistema(int codigo) {
  char b[256];
  // The GNU variant may give its own static text instead of filling the buffer.
  const char* t = ::strerror_r(codigo, b, sizeof b);
  return std::string(t) + " (os error " + std::to_string(codigo) + ")";
}

}  // namespace plataforma
