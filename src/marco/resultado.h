#pragma once
// A value or a failure text. Failures travel as values across the layers of the program.
#include <string>
#include <utility>
#include <variant>

namespace marco {

struct Fallo {
  std::string texto;
};

inline Fallo fallo(std::string texto) { return Fallo{std::move(texto)}; }

template <class T>
class Resultado {
 public:
  Resultado(T valor) : v_(std::in_place_index<0>, std::move(valor)) {}
  Resultado(Fallo f) : v_(std::in_place_index<1>, std::move(f.texto)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& valor() { return std::get<0>(v_); }
  const T& valor() const { return std::get<0>(v_); }
  T* operator->() { return &valor(); }
  T& operator*() { return valor(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

template <>
class Resultado<void> {
 public:
  Resultado() = default;
  Resultado(Fallo f) : ok_(false), error_(std::move(f.texto)) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool ok_ = true;
  std::string error_;
};

}  // namespace marco
