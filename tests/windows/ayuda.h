#pragma once
// Small helpers of the Windows tests: message pumping, child processes, paths.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/windows/utf16.h"

namespace prueba_windows {

// Takes this thread's messages until `listo` holds or the time is up; gives `listo()`.
inline bool bombear_hasta(const std::function<bool()>& listo, int ms = 5000) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (listo()) return true;
    if (std::chrono::steady_clock::now() >= fin) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

inline void bombear(int ms) {
  bombear_hasta([] { return false; }, ms);
}

// A path of the build (a Unix path) as the Windows side sees it.
inline std::wstring ruta_windows(const std::string& unix) {
  std::wstring r = L"Z:" + plataforma::windows::a_utf16(unix);
  for (auto& c : r) {
    if (c == L'/') c = L'\\';
  }
  return r;
}

inline std::wstring carpeta_propia() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  std::wstring r(buffer, n);
  return r.substr(0, r.find_last_of(L"\\/"));
}

// Quotes one argument for CommandLineToArgvW.
inline std::wstring citar(const std::wstring& a) {
  std::wstring r = L"\"";
  size_t barras = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++barras;
      continue;
    }
    if (c == L'"')
      r.append(barras * 2 + 1, L'\\');
    else
      r.append(barras, L'\\');
    barras = 0;
    r.push_back(c);
  }
  r.append(barras * 2, L'\\');
  r.push_back(L'"');
  return r;
}

struct Hijo {
  PROCESS_INFORMATION pi{};
  HANDLE lectura_err = nullptr;
  bool ok = false;

  ~Hijo() {
    if (pi.hProcess) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
      CloseHandle(pi.hProcess);
    }
    if (pi.hThread) CloseHandle(pi.hThread);
    if (lectura_err) CloseHandle(lectura_err);
  }
  // The exit code, or none when it had not ended within `ms`.
  std::optional<DWORD> esperar(DWORD ms) {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD codigo = 0;
    GetExitCodeProcess(pi.hProcess, &codigo);
    return codigo;
  }
  // What the child wrote to its error stream until it ended (at most `ms`). Helpers that Wine
  // starts may inherit the pipe and keep it open, so the end of the child, not of the pipe,
  // ends the reading.
  std::string leer_err(DWORD ms = 15000) {
    std::string r;
    const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const bool terminado = WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
      DWORD disponible = 0;
      while (lectura_err && PeekNamedPipe(lectura_err, nullptr, 0, nullptr, &disponible, nullptr) && disponible > 0) {
        char buf[4096];
        DWORD n = 0;
        if (!ReadFile(lectura_err, buf, std::min<DWORD>(disponible, sizeof buf), &n, nullptr) || n == 0) break;
        r.append(buf, n);
      }
      if (terminado || std::chrono::steady_clock::now() >= fin) return r;
      Sleep(10);
    }
  }
};

// Starts `programa` with its arguments (the program path goes first on its command line).
inline void lanzar(Hijo& h, const std::wstring& programa, const std::vector<std::wstring>& args,
                   const std::wstring& carpeta = L"", bool capturar_err = false) {
  std::wstring linea = citar(programa);
  for (const auto& a : args) linea += L" " + citar(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE escritura_err = nullptr;
  if (capturar_err) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    CreatePipe(&h.lectura_err, &escritura_err, &sa, 0);
    SetHandleInformation(h.lectura_err, HANDLE_FLAG_INHERIT, 0);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = escritura_err;
  }
  h.ok = CreateProcessW(programa.c_str(), linea.data(), nullptr, nullptr, capturar_err, 0, nullptr,
                        carpeta.empty() ? nullptr : carpeta.c_str(), &si, &h.pi) != 0;
  if (escritura_err) CloseHandle(escritura_err);
}

}  // namespace prueba_windows
