// The device token's protection: the data-protection API for the current user, no extra
// entropy, never a prompt.
#include <windows.h>
#include <dpapi.h>

#include <vector>

#include "marco/plataforma.h"
#include "plataforma/windows/propio.h"

namespace plataforma {

namespace {

DATA_BLOB blob_de(const std::vector<uint8_t>& bytes) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(bytes.size());
  b.pbData = const_cast<BYTE*>(bytes.data());
  return b;
}

std::vector<uint8_t> tomar(DATA_BLOB& salida) {
  const windows::MemoriaLocalPropia<BYTE*> datos(salida.pbData);
  return std::vector<uint8_t>(datos.valor(), datos.valor() + salida.cbData);
}

}  // namespace

Resultado<std::vector<uint8_t>> proteger(const std::vector<uint8_t>& bytes) {
  DATA_BLOB entrada = blob_de(bytes);
  DATA_BLOB salida{};
  if (!CryptProtectData(&entrada, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &salida)) {
    return marco::fallo(texto_error_sistema(static_cast<int>(GetLastError())));
  }
  return tomar(salida);
}

std::optional<std::vector<uint8_t>> desproteger(const std::vector<uint8_t>& bytes) {
  DATA_BLOB entrada = blob_de(bytes);
  DATA_BLOB salida{};
  if (!CryptUnprotectData(&entrada, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &salida)) {
    return std::nullopt;
  }
  return tomar(salida);
}

}  // namespace plataforma
