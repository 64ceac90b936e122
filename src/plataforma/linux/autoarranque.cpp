// Linux: start with the session through an XDG autostart entry, machine-wide first and per-user
// when the machine-wide folder refuses the write.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "marco/plataforma.h"
#include "plataforma/linux/xdg.h"

namespace plataforma {

using gtk::variable_ruta;

namespace {

std::string carpeta_maquina() {
  if (const char* v = std::getenv("XDG_CONFIG_DIRS")) {
    std::string lista(v);
    size_t inicio = 0;
    while (inicio <= lista.size()) {
      size_t fin = lista.find(':', inicio);
      if (fin == std::string::npos) fin = lista.size();
      std::string parte = lista.substr(inicio, fin - inicio);
      if (!parte.empty() && parte[0] == '/') return parte + "/autostart";
      inicio = fin + 1;
    }
  }
  return "/etc/xdg/autostart";
}

std::optional<std::string> carpeta_usuario() {
  if (auto c = variable_ruta("XDG_CONFIG_HOME")) return *c + "/autostart";
  if (auto h = variable_ruta("HOME")) return *h + "/.config/autostart";
  return std::nullopt;
}

// Every user reads the machine-wide entry, so these folders are not owner-only. Gives 0 or errno.
int crear_carpetas_publicas(const std::string& ruta) {
  for (size_t pos = 1; pos <= ruta.size(); ++pos) {
    if (pos != ruta.size() && ruta[pos] != '/') continue;
    std::string parte = ruta.substr(0, pos);
    if (parte.back() == '/') continue;
    if (::mkdir(parte.c_str(), 0755) == 0) continue;
    int codigo = errno;
    struct stat st {};
    if (codigo == EEXIST && ::stat(parte.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return codigo == EEXIST ? ENOTDIR : codigo;
  }
  return 0;
}

// A value of type string: backslash and control characters escaped.
std::string escapar_valor(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '\\':
        r += "\\\\";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\t':
        r += "\\t";
        break;
      case '\r':
        r += "\\r";
        break;
      default:
        r += c;
    }
  }
  if (!r.empty() && r[0] == ' ') r = "\\s" + r.substr(1);
  return r;
}

// One argument of the Exec key: quoted, with the characters that keep a meaning inside quotes
// escaped, and "%" doubled so it is not read as a field code.
std::string citar_argumento(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      r += '\\';
      r += c;
    } else if (c == '%') {
      r += "%%";
    } else {
      r += c;
    }
  }
  return r + "\"";
}

bool necesita_comillas(const std::string& s) {
  if (s.empty()) return true;
  for (char c : s) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`%=").find(c) != std::string_view::npos) return true;
  }
  return false;
}

std::string contenido_entrada(const Autoarranque& a) {
  std::string exec = citar_argumento(a.ruta_programa);
  for (const auto& arg : a.argumentos) exec += " " + (necesita_comillas(arg) ? citar_argumento(arg) : arg);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         escapar_valor(a.nombre) +
         "\n"
         "Exec=" +
         escapar_valor(exec) +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Gives 0 or errno.
int escribir_entrada(const std::string& carpeta, const std::string& nombre, const std::string& contenido) {
  if (int e = crear_carpetas_publicas(carpeta)) return e;
  errno = 0;
  // The files backend leaves errno at the failing code.
  auto r = escribir_archivo(carpeta + "/" + nombre, std::vector<uint8_t>(contenido.begin(), contenido.end()));
  if (r) return 0;
  return errno != 0 ? errno : EIO;
}

}  // namespace

Resultado<void> activar_autoarranque(const Autoarranque& a) {
  const std::string nombre = a.identificador + ".desktop";
  const std::string contenido = contenido_entrada(a);
  int e = escribir_entrada(carpeta_maquina(), nombre, contenido);
  if (e == 0) return {};
  if (e != EACCES && e != EPERM) return Fallo{texto_error_sistema(e)};
  auto usuario = carpeta_usuario();
  if (!usuario) return Fallo{"unknown path"};
  e = escribir_entrada(*usuario, nombre, contenido);
  if (e == 0) return {};
  return Fallo{texto_error_sistema(e)};
}

}  // namespace plataforma
