// The process: its command line, working directory and the fail-fast end.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "marco/plataforma.h"
#include "plataforma/windows/propio.h"
#include "plataforma/windows/utf16.h"

namespace plataforma {

std::vector<Argumento> argumentos() {
  std::vector<Argumento> r;
  int n = 0;
  const windows::MemoriaLocalPropia<LPWSTR*> lista(CommandLineToArgvW(GetCommandLineW(), &n));
  if (!lista) return r;
  for (int i = 0; i < n; ++i) {
    auto t = windows::a_utf8(lista.valor()[i], wcslen(lista.valor()[i]));
    r.push_back(Argumento{std::move(t.texto), t.valido});
  }
  return r;
}

std::string directorio_actual() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring buffer(n, L'\0');
  const DWORD escrito = GetCurrentDirectoryW(n, buffer.data());
  if (escrito == 0 || escrito >= n) return {};
  return windows::a_utf8(buffer.data(), escrito).texto;
}

void fallo_fatal(const std::string& informe) {
  std::string texto = informe;
  if (texto.empty() || texto.back() != '\n') texto += '\n';
  // A GUI program's error stream is connected only when the caller redirected it.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err && err != INVALID_HANDLE_VALUE) {
    DWORD escrito = 0;
    WriteFile(err, texto.data(), static_cast<DWORD>(texto.size()), &escrito, nullptr);
  }
  // __fastfail(FAST_FAIL_FATAL_APP_EXIT): nothing is unwound; the status is 0xC0000409.
  asm volatile("int $0x29" ::"c"(7) : "memory");
  __builtin_unreachable();
}

}  // namespace plataforma
