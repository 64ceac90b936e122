// Linux: the process's own facts (arguments, working directory, program path) and the fail-fast end.
#include <glib.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "plataforma/linux/proceso_linux.h"

namespace plataforma {

namespace {

Argumento como_texto(std::string_view bytes) {
  Argumento a;
  if (g_utf8_validate_len(bytes.data(), static_cast<gsize>(bytes.size()), nullptr)) {
    a.texto = std::string(bytes);
    return a;
  }
  gchar* valido = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  a.texto = valido;
  a.valido = false;
  g_free(valido);
  return a;
}

}  // namespace

std::vector<Argumento> gtk::argumentos_de_linea(std::string_view bytes) {
  std::vector<Argumento> r;
  while (!bytes.empty()) {
    const auto fin = bytes.find('\0');
    r.push_back(como_texto(bytes.substr(0, fin)));
    if (fin == std::string_view::npos) break;
    bytes.remove_prefix(fin + 1);
  }
  return r;
}

std::vector<Argumento> argumentos() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return gtk::argumentos_de_linea(bytes);
}

std::string directorio_actual() {
  std::string r;
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      r = como_texto(buf.data()).texto;
      break;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) break;
    buf.resize(buf.size() * 2);
  }
  return r;
}

Resultado<std::string> ruta_programa() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return marco::fallo(texto_error_sistema(errno));
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

void fallo_fatal(const std::string& informe) {
  std::string texto = informe;
  if (texto.empty() || texto.back() != '\n') texto += '\n';
  const char* p = texto.data();
  size_t resto = texto.size();
  while (resto > 0) {
    const ssize_t n = write(STDERR_FILENO, p, resto);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    resto -= static_cast<size_t>(n);
  }
  std::abort();
}

}  // namespace plataforma
