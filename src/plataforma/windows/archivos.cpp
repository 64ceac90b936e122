// Files of the application-data folder: the folder itself, whole-file reads and writes.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "marco/plataforma.h"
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

// The new content of a file is written first under its name followed by this and the writing
// process's id.
constexpr const wchar_t* marca_temporal = L".nuevo-";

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

// Creates the file or empties it, writes all bytes and flushes them to the disk.
DWORD escribir_entero(const std::wstring& ruta, DWORD compartido, const std::vector<uint8_t>& bytes) {
  ArchivoPropio h(
      CreateFileW(ruta.c_str(), GENERIC_WRITE, compartido, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return GetLastError();
  const DWORD e = escribir_todo(h.valor(), bytes);
  if (e != ERROR_SUCCESS) return e;
  return FlushFileBuffers(h.valor()) ? ERROR_SUCCESS : GetLastError();
}

// Gives the bytes read, or none when a read fails or more than `tope` bytes follow.
std::optional<std::vector<uint8_t>> leer_hasta(HANDLE h, size_t tope) {
  std::vector<uint8_t> bytes;
  uint8_t trozo[64 * 1024];
  for (;;) {
    DWORD leido = 0;
    if (!ReadFile(h, trozo, sizeof trozo, &leido, nullptr)) return std::nullopt;
    if (leido == 0) return bytes;
    if (leido > tope - bytes.size()) return std::nullopt;
    bytes.insert(bytes.end(), trozo, trozo + leido);
  }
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

std::string unir_ruta(const std::string& carpeta, std::string_view nombre) {
  if (!carpeta.empty() && (carpeta.back() == '\\' || carpeta.back() == '/')) return carpeta + std::string(nombre);
  return carpeta + "\\" + std::string(nombre);
}

// The folders take the permissions of the per-user data folder they are made in, which are the
// user's alone; there are no modes to tighten.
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
  const DWORD e = escribir_entero(a_utf16(ruta), 0, bytes);
  if (e != ERROR_SUCCESS) return fallo_sistema(e);
  return {};
}

Resultado<void> escribir_archivo_privado(const std::string& ruta, const std::vector<uint8_t>& bytes) {
  // The new content goes to a file of its own next to the target and then replaces it in one
  // step, so a failed write leaves the old file whole. The folder's permissions are inherited:
  // the per-user data folder is the user's alone.
  borrar_restos_de_escritura(ruta);
  const std::wstring destino = a_utf16(ruta);
  const std::wstring temporal = destino + marca_temporal + std::to_wstring(GetCurrentProcessId());
  DWORD e = escribir_entero(temporal, 0, bytes);
  if (e == ERROR_SUCCESS &&
      !MoveFileExW(temporal.c_str(), destino.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    e = GetLastError();
    // Another program that holds the target open (an indexer, an antivirus, a backup tool) makes
    // Windows refuse to replace it, though it shares writing: the owner could not link while it
    // looks. The content is then written in place, as a plain write would, giving up only the
    // old content's survival of a write that fails halfway.
    if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) {
      e = escribir_entero(destino, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, bytes);
    }
  }
  DeleteFileW(temporal.c_str());  // left only when it was not moved into place
  if (e != ERROR_SUCCESS) return fallo_sistema(e);
  return {};
}

void borrar_restos_de_escritura(const std::string& ruta) {
  const std::wstring patron = a_utf16(ruta) + marca_temporal + L"*";
  const std::wstring carpeta = a_utf16(ruta.substr(0, ruta.find_last_of("\\/") + 1));
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileExW(patron.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((carpeta + d.cFileName).c_str());
  } while (FindNextFileW(h, &d));
  FindClose(h);
}

std::optional<std::vector<uint8_t>> leer_archivo(const std::string& ruta) {
  ArchivoPropio h(CreateFileW(a_utf16(ruta).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::nullopt;
  return leer_hasta(h.valor(), SIZE_MAX);
}

std::optional<std::vector<uint8_t>> leer_archivo_regular(const std::string& ruta, size_t tope) {
  // A symbolic link or junction is opened as itself, not followed, and then refused.
  ArchivoPropio h(CreateFileW(a_utf16(ruta).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return std::nullopt;
  FILE_ATTRIBUTE_TAG_INFO info{};
  LARGE_INTEGER tamano{};
  if (GetFileType(h.valor()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandleEx(h.valor(), FileAttributeTagInfo, &info, sizeof info) ||
      (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !GetFileSizeEx(h.valor(), &tamano) || static_cast<uint64_t>(tamano.QuadPart) > tope) {
    return std::nullopt;
  }
  // The size is checked again while reading: the file may grow meanwhile.
  return leer_hasta(h.valor(), tope);
}

bool existe(const std::string& ruta) { return GetFileAttributesW(a_utf16(ruta).c_str()) != INVALID_FILE_ATTRIBUTES; }

void borrar_archivo(const std::string& ruta) { DeleteFileW(a_utf16(ruta).c_str()); }

}  // namespace plataforma
