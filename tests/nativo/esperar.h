#pragma once
// Waits, a short step at a time, until a condition holds; the limit only turns a fault into a
// failure instead of a hang, so it is generous.
#include <chrono>
#include <functional>
#include <thread>

namespace prueba {

inline bool esperar(const std::function<bool()>& condicion,
                    std::chrono::milliseconds limite = std::chrono::milliseconds(10000)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fin) {
    if (condicion()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condicion();
}

}  // namespace prueba
