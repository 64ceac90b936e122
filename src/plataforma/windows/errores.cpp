// The system's text of a failed operation.
#include <windows.h>

#include <string>

#include "marco/plataforma.h"
#include "plataforma/windows/utf16.h"

namespace plataforma {

std::string texto_error_sistema(int codigo) {
  wchar_t buffer[2048];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(codigo), 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  if (n == 0) {
    const DWORD error_formato = GetLastError();
    return "OS Error " + std::to_string(codigo) + " (FormatMessageW() returned error " + std::to_string(error_formato) +
           ")";
  }
  std::string texto = windows::a_utf8(buffer, n).texto;
  while (!texto.empty()) {
    const char c = texto.back();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') break;
    texto.pop_back();
  }
  return texto + " (os error " + std::to_string(codigo) + ")";
}

std::string texto_archivo_demasiado_grande() { return texto_error_sistema(ERROR_FILE_TOO_LARGE); }

}  // namespace plataforma
