// Start with Windows: the Run entry, machine-wide first and per-user when that is refused, and
// the approval value that marks it enabled where Windows keeps such values.
#include <windows.h>

#include <string>
#include <vector>

#include "marco/plataforma.h"
#include "plataforma/windows/propio.h"
#include "plataforma/windows/utf16.h"

namespace plataforma {

using windows::a_utf16;

namespace {

const wchar_t* const kClaveRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kClaveAprobacion = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// First byte 2: enabled; the rest is the (unset) time it was disabled.
const BYTE kAprobado[12] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Writes the entry and its approval under one root; the Win32 error of the first failing call.
LONG escribir_entrada(HKEY raiz, const std::wstring& nombre, const std::wstring& valor) {
  windows::ClavePropia run;
  LONG e = RegCreateKeyExW(raiz, kClaveRun, 0, nullptr, 0, KEY_SET_VALUE, nullptr, run.salida(), nullptr);
  if (e != ERROR_SUCCESS) return e;
  e = RegSetValueExW(run.valor(), nombre.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(valor.c_str()),
                     static_cast<DWORD>((valor.size() + 1) * sizeof(wchar_t)));
  if (e != ERROR_SUCCESS) return e;

  windows::ClavePropia aprobacion;
  e = RegOpenKeyExW(raiz, kClaveAprobacion, 0, KEY_SET_VALUE, aprobacion.salida());
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
  if (e != ERROR_SUCCESS) return e;
  return RegSetValueExW(aprobacion.valor(), nombre.c_str(), 0, REG_BINARY, kAprobado, sizeof kAprobado);
}

}  // namespace

Resultado<std::string> ruta_programa() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return marco::fallo(texto_error_sistema(static_cast<int>(GetLastError())));
    if (n < buffer.size()) return windows::a_utf8(buffer.data(), n).texto;
    if (buffer.size() >= 32768) return marco::fallo(texto_error_sistema(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

Resultado<void> activar_autoarranque(const Autoarranque& a) {
  std::string linea = "\"" + a.ruta_programa + "\"";
  for (const auto& arg : a.argumentos) linea += " " + arg;
  const std::wstring nombre = a_utf16(a.nombre);
  const std::wstring valor = a_utf16(linea);

  LONG e = escribir_entrada(HKEY_LOCAL_MACHINE, nombre, valor);
  if (e == ERROR_ACCESS_DENIED) e = escribir_entrada(HKEY_CURRENT_USER, nombre, valor);
  if (e != ERROR_SUCCESS) return marco::fallo(texto_error_sistema(static_cast<int>(e)));
  return {};
}

}  // namespace plataforma
