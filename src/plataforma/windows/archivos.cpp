// Files of the application-data folder: the folder itself, whole-file reads and writes.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plataforma/plataforma.h"
#include "plataforma/windows/propio.h"
#include "plataforma/windows/utf16.h"

namespace plataforma {

using windows::a_utf16;
using windows::a_utf8;
using windows::ArchivoPropio;

namespace {

Fallo fallo_sistema(DWORD codigo) { return marco::fallo(texto_error_sistema(static_cast<int>(codigo))); }

bool es_carpeta(const std::wstring& ruta) {
  const DWORD atributos = GetFileAttributesW(ruta.c_str());
  return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY);
}

// Writes all bytes to an open handle.
DWORD escribir_todo(HANDLE h, const std::vector<uint8_t>& bytes) {
  size_t hecho = 0;
  while (hecho < bytes.size()) {
    const DWORD trozo = static_cast<DWORD>(std::min<size_t>(bytes.size() - hecho, 1u << 30));
    DWORD escrito = 0;
    if (!WriteFile(h, bytes.data() + hecho, trozo, &escrito, nullptr)) return GetLastError();
    if (escrito == 0) return ERROR_WRITE_FAULT;
    hecho += escrito;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::optional<std::string> carpeta_datos_usuario() {
  PWSTR ruta = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &ruta);
  std::optional<std::string> r;
  if (SUCCEEDED(hr) && ruta) r = a_utf8(ruta);
  CoTaskMemFree(ruta);
  return r;
}

Resultado<void> crear_carpetas(const std::string& ruta) {
  const std::wstring completa = a_utf16(ruta);
  if (completa.empty()) return marco::fallo(texto_error_sistema(ERROR_PATH_NOT_FOUND));
  // Each prefix that ends before a separator, then the whole path; the root parts ("C:", "\\server")
  // simply exist already or fail harmlessly as "exists".
  for (size_t i = 1; i <= completa.size(); ++i) {
    if (i < completa.size() && completa[i] != L'\\' && completa[i] != L'/') continue;
    const std::wstring parte = completa.substr(0, i);
    if (parte.empty() || parte.back() == L':' || es_carpeta(parte)) continue;
    if (!CreateDirectoryW(parte.c_str(), nullptr)) {
      const DWORD e = GetLastError();
      if (e == ERROR_ALREADY_EXISTS && es_carpeta(parte)) continue;
      // A prefix that is a share name or otherwise cannot be made is fine when a later one exists.
      if (i < completa.size() &&
          (e == ERROR_ACCESS_DENIED || e == ERROR_INVALID_NAME || e == ERROR_BAD_NETPATH || e == ERROR_BAD_NET_NAME)) {
        continue;
      }
      return fallo_sistema(e);
    }
  }
  return {};
}

Resultado<void> escribir_archivo(const std::string& ruta, const std::vector<uint8_t>& bytes) {
  ArchivoPropio h(
      CreateFileW(a_utf16(ruta).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fallo_sistema(GetLastError());
  const DWORD e = escribir_todo(h.valor(), bytes);
  if (e != ERROR_SUCCESS) return fallo_sistema(e);
  return {};
}

Resultado<void> escribir_archivo_privado(const std::string& ruta, const std::vector<uint8_t>& bytes) {
  // The new content goes to a file of its own next to the target and then replaces it in one
  // step, so a failed write leaves the old file whole. The folder's permissions are inherited:
  // the per-user data folder is the user's alone.
  const std::wstring destino = a_utf16(ruta);
  const std::wstring temporal = destino + L".nuevo-" + std::to_wstring(GetCurrentProcessId());
  ArchivoPropio h(
      CreateFileW(temporal.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fallo_sistema(GetLastError());
  DWORD e = escribir_todo(h.valor(), bytes);
  if (e == ERROR_SUCCESS && !FlushFileBuffers(h.valor())) e = GetLastError();
  h.reiniciar();  // closed before it is moved into place
  if (e == ERROR_SUCCESS &&
      !MoveFileExW(temporal.c_str(), destino.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    e = GetLastError();
  }
  if (e != ERROR_SUCCESS) {
    DeleteFileW(temporal.c_str());
    return fallo_sistema(e);
  }
  return {};
}

std::optional<std::vector<uint8_t>> leer_archivo(const std::string& ruta) {
  ArchivoPropio h(CreateFileW(a_utf16(ruta).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t trozo[64 * 1024];
  for (;;) {
    DWORD leido = 0;
    if (!ReadFile(h.valor(), trozo, sizeof trozo, &leido, nullptr)) return std::nullopt;
    if (leido == 0) break;
    bytes.insert(bytes.end(), trozo, trozo + leido);
  }
  return bytes;
}

bool existe(const std::string& ruta) { return GetFileAttributesW(a_utf16(ruta).c_str()) != INVALID_FILE_ATTRIBUTES; }

void borrar_archivo(const std::string& ruta) { DeleteFileW(a_utf16(ruta).c_str()); }

}  // namespace plataforma
