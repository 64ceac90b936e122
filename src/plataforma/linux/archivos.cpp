// Linux: the application-data folder, whole-file reads and writes, the token's protection and
// the system's text of a failed operation.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "marco/plataforma.h"
#include "plataforma/linux/xdg.h"

namespace plataforma {

using gtk::variable_ruta;

namespace {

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

std::string nombre_de(const std::string& ruta) { return ruta.substr(ruta.find_last_of('/') + 1); }

// The new content of a file is written first under this name beside it, hidden, with six
// characters of mkostemp's in place of the X.
constexpr std::string_view sufijo_temporal = ".XXXXXX";
std::string prefijo_temporal(const std::string& ruta) { return "." + nombre_de(ruta); }

// Gives the bytes read, or none when a read fails or more than `tope` bytes follow.
std::optional<std::vector<uint8_t>> leer_hasta(int fd, size_t tope) {
  std::vector<uint8_t> bytes;
  uint8_t trozo[65536];
  for (;;) {
    ssize_t n = ::read(fd, trozo, sizeof trozo);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return bytes;
    if (static_cast<size_t>(n) > tope - bytes.size()) return std::nullopt;
    bytes.insert(bytes.end(), trozo, trozo + n);
  }
}

// Writes into a new file beside the target and renames it over the target, so a reader (or a
// failure half-way) never sees a part of the new content.
Resultado<void> escribir_por_reemplazo(const std::string& ruta, const std::vector<uint8_t>& bytes, mode_t modo) {
  std::string carpeta = carpeta_de(ruta);
  std::string temporal = unir_ruta(carpeta, prefijo_temporal(ruta) + std::string(sufijo_temporal));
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
  if (auto h = variable_ruta("HOME")) return unir_ruta(*h, ".config");
  return std::nullopt;
}

std::string unir_ruta(const std::string& carpeta, std::string_view nombre) {
  if (!carpeta.empty() && carpeta.back() == '/') return carpeta + std::string(nombre);
  return carpeta + "/" + std::string(nombre);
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
    if (codigo == EEXIST && ::stat(parte.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // A folder of ours that an earlier version or someone else left open to others is closed;
      // one that is not ours to change stays as it is.
      const bool ultima = ruta.find_first_not_of('/', pos) == std::string::npos;
      if (ultima && (st.st_mode & 077) != 0) ::chmod(parte.c_str(), st.st_mode & 0700);
      continue;
    }
    if (codigo == EEXIST) codigo = ENOTDIR;
    return fallo_errno(codigo);
  }
  return {};
}

Resultado<void> escribir_archivo_privado(const std::string& ruta, const std::vector<uint8_t>& bytes) {
  borrar_restos_de_escritura(ruta);
  return escribir_por_reemplazo(ruta, bytes, 0600);
}

void borrar_restos_de_escritura(const std::string& ruta) {
  const std::string carpeta = carpeta_de(ruta);
  const std::string prefijo = prefijo_temporal(ruta);
  DIR* d = ::opendir(carpeta.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view nombre = e->d_name;
    if (nombre.size() == prefijo.size() + sufijo_temporal.size() && nombre.starts_with(prefijo) &&
        nombre[prefijo.size()] == '.') {
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

Resultado<void> escribir_archivo(const std::string& ruta, const std::vector<uint8_t>& bytes) {
  return escribir_por_reemplazo(ruta, bytes, 0644);
}

std::optional<std::vector<uint8_t>> leer_archivo(const std::string& ruta) {
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto bytes = leer_hasta(fd, SIZE_MAX);
  ::close(fd);
  return bytes;
}

std::optional<std::vector<uint8_t>> leer_archivo_regular(const std::string& ruta, size_t tope) {
  // Without O_NONBLOCK a pipe put at the path would hold the caller until someone writes to it.
  int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::vector<uint8_t>> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) <= tope) {
    // The size is checked again while reading: the file may grow meanwhile.
    bytes = leer_hasta(fd, tope);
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

std::string texto_archivo_demasiado_grande() { return texto_error_sistema(EFBIG); }

std::string texto_error_sistema(int codigo) {
  char b[256];
  // The GNU variant may give its own static text instead of filling the buffer.
  const char* t = ::strerror_r(codigo, b, sizeof b);
  return std::string(t) + " (os error " + std::to_string(codigo) + ")";
}

}  // namespace plataforma
