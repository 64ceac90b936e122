#include "plataforma/windows/clases.h"

namespace plataforma::windows {

bool registrar_clase(const std::wstring& nombre, WNDPROC procedimiento, HICON icono) {
  HINSTANCE modulo = GetModuleHandleW(nullptr);
  WNDCLASSEXW existente{};
  existente.cbSize = sizeof existente;
  if (GetClassInfoExW(modulo, nombre.c_str(), &existente)) return true;
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = procedimiento;
  c.hInstance = modulo;
  c.hIcon = icono;
  c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  c.lpszClassName = nombre.c_str();
  return RegisterClassExW(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace plataforma::windows
