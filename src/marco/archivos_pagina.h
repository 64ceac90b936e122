#pragma once
// The page's files, carried inside the program as Brotli streams, and the way a window's
// requests to the local origin are answered from them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marco {

struct EntradaPagina {
  std::string_view clave;  // "/index.html", "/app.js", "/app.css"
  const uint8_t* datos;    // complete Brotli stream
  size_t tamano;
};

class ArchivosPagina {
 public:
  ArchivosPagina() = default;
  // Inline so that the generated table's library needs nothing from the framework's library.
  ArchivosPagina(std::vector<EntradaPagina> entradas, std::vector<std::string> digests_comunes,
                 std::vector<std::pair<std::string, std::vector<std::string>>> digests_por_documento)
      : entradas_(std::move(entradas)),
        digests_comunes_(std::move(digests_comunes)),
        digests_por_documento_(std::move(digests_por_documento)) {}

  // Decoded bytes of the entry, decoded anew on every call; none when missing or undecodable.
  std::optional<std::vector<uint8_t>> obtener(std::string_view clave) const;
  // Digests for every document followed by those of this document.
  std::vector<std::string> digests(std::string_view clave) const;
  const std::vector<EntradaPagina>& entradas() const { return entradas_; }

 private:
  std::vector<EntradaPagina> entradas_;
  std::vector<std::string> digests_comunes_;
  std::vector<std::pair<std::string, std::vector<std::string>>> digests_por_documento_;
};

struct RespuestaPagina {
  int estado = 200;
  std::string tipo;  // content type
  std::vector<uint8_t> cuerpo;
  std::vector<std::pair<std::string, std::string>> cabeceras;
};

// Answers one request of a window. `url` is the full address the web view asked for
// (e.g. "didurodo://local/app.js?x"), `origen` the local origin ("didurodo://local"),
// `csp` the configured policy.
RespuestaPagina servir_pagina(const ArchivosPagina& archivos, std::string_view url, std::string_view origen,
                              std::string_view csp);

// The table built from ui/ at build time.
ArchivosPagina archivos_incrustados();

}  // namespace marco
