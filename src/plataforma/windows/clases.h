#pragma once
// Window classes of the backend, each registered once per process.
#include <windows.h>

#include <string>

namespace plataforma::windows {

// Registers the class on first use; false when Windows refuses it.
bool registrar_clase(const std::wstring& nombre, WNDPROC procedimiento, HICON icono = nullptr);

}  // namespace plataforma::windows
