#include "marco/archivos_pagina.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace marco {

namespace {

struct LiberarDecodificador {
  void operator()(BrotliDecoderState* estado) const { BrotliDecoderDestroyInstance(estado); }
};

std::optional<std::vector<uint8_t>> descomprimir(const uint8_t* datos, size_t tamano) {
  std::unique_ptr<BrotliDecoderState, LiberarDecodificador> estado(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!estado) return std::nullopt;

  std::vector<uint8_t> salida(std::max<size_t>(tamano, 64));
  size_t usados = 0;
  const uint8_t* entrada = datos;
  size_t por_leer = tamano;
  for (;;) {
    uint8_t* destino = salida.data() + usados;
    size_t libres = salida.size() - usados;
    const BrotliDecoderResult resultado =
        BrotliDecoderDecompressStream(estado.get(), &por_leer, &entrada, &libres, &destino, nullptr);
    usados = salida.size() - libres;
    switch (resultado) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        salida.resize(salida.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean it is not the file it claims to be.
        if (por_leer != 0) return std::nullopt;
        salida.resize(usados);
        return salida;
      default:
        // An error, or a stream cut short: all of its input was given already.
        return std::nullopt;
    }
  }
}

// Replaces every ill-formed UTF-8 sequence with U+FFFD, one per maximal invalid subpart.
std::string utf8_con_reemplazo(std::string_view bytes) {
  static constexpr std::string_view reemplazo = "\xEF\xBF\xBD";
  std::string texto;
  texto.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      texto.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    size_t largo = 0;
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      largo = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      largo = 3;
      if (b0 == 0xE0) min2 = 0xA0;
      if (b0 == 0xED) max2 = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      largo = 4;
      if (b0 == 0xF0) min2 = 0x90;
      if (b0 == 0xF4) max2 = 0x8F;
    } else {
      texto += reemplazo;
      ++i;
      continue;
    }
    size_t validos = 1;
    while (validos < largo && i + validos < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + validos]);
      const unsigned char min = validos == 1 ? min2 : 0x80;
      const unsigned char max = validos == 1 ? max2 : 0xBF;
      if (b < min || b > max) break;
      ++validos;
    }
    if (validos == largo) {
      texto.append(bytes.substr(i, largo));
    } else {
      texto += reemplazo;
    }
    i += validos;
  }
  return texto;
}

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string decodificar_porcentajes(std::string_view ruta) {
  std::string bytes;
  bytes.reserve(ruta.size());
  for (size_t i = 0; i < ruta.size(); ++i) {
    if (ruta[i] == '%' && i + 2 < ruta.size()) {
      const int alto = valor_hex(ruta[i + 1]);
      const int bajo = valor_hex(ruta[i + 2]);
      if (alto >= 0 && bajo >= 0) {
        bytes.push_back(static_cast<char>(alto * 16 + bajo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(ruta[i]);
  }
  return utf8_con_reemplazo(bytes);
}

// The part of the address after the local origin, without query or fragment.
std::string_view ruta_de(std::string_view url, std::string_view origen) {
  url = url.substr(0, url.find_first_of("?#"));
  while (!origen.empty() && origen.back() == '/') origen.remove_suffix(1);
  if (!origen.empty() && url.starts_with(origen) && (url.size() == origen.size() || url[origen.size()] == '/')) {
    return url.substr(origen.size());
  }
  // Another origin's form of address: keep what follows its host.
  const size_t esquema = url.find("://");
  if (esquema == std::string_view::npos) return url;
  const size_t barra = url.find('/', esquema + 3);
  return barra == std::string_view::npos ? std::string_view{} : url.substr(barra);
}

std::string clave_de(std::string_view ruta) {
  std::string clave;
  size_t inicio = 0;
  while (inicio <= ruta.size()) {
    size_t fin = ruta.find_first_of("/\\", inicio);
    if (fin == std::string_view::npos) fin = ruta.size();
    if (fin > inicio) {
      clave += '/';
      clave.append(ruta.substr(inicio, fin - inicio));
    }
    inicio = fin + 1;
  }
  return clave.empty() ? std::string("/") : clave;
}

std::string tipo_de(std::string_view clave) {
  if (clave.ends_with(".html")) return "text/html";
  if (clave.ends_with(".js")) return "text/javascript";
  if (clave.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

bool es_espacio(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string en_minusculas(std::string_view texto) {
  std::string salida(texto);
  for (char& c : salida) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return salida;
}

struct Directiva {
  std::string nombre;
  std::vector<std::string> fuentes;
};

std::vector<Directiva> leer_politica(std::string_view politica) {
  std::vector<Directiva> directivas;
  size_t inicio = 0;
  while (inicio <= politica.size()) {
    size_t fin = politica.find(';', inicio);
    if (fin == std::string_view::npos) fin = politica.size();
    std::vector<std::string> palabras;
    std::string_view trozo = politica.substr(inicio, fin - inicio);
    size_t i = 0;
    while (i < trozo.size()) {
      while (i < trozo.size() && es_espacio(trozo[i])) ++i;
      size_t j = i;
      while (j < trozo.size() && !es_espacio(trozo[j])) ++j;
      if (j > i) palabras.emplace_back(trozo.substr(i, j - i));
      i = j;
    }
    if (!palabras.empty()) {
      Directiva directiva{std::move(palabras.front()), {}};
      directiva.fuentes.assign(std::make_move_iterator(palabras.begin() + 1), std::make_move_iterator(palabras.end()));
      directivas.push_back(std::move(directiva));
    }
    inicio = fin + 1;
  }
  return directivas;
}

Directiva& directiva_llamada(std::vector<Directiva>& directivas, std::string_view nombre) {
  for (Directiva& directiva : directivas) {
    if (en_minusculas(directiva.nombre) == nombre) return directiva;
  }
  directivas.push_back(Directiva{std::string(nombre), {}});
  return directivas.back();
}

bool contiene(const std::vector<std::string>& fuentes, std::string_view fuente) {
  const std::string buscada = en_minusculas(fuente);
  return std::any_of(fuentes.begin(), fuentes.end(), [&](const std::string& f) { return en_minusculas(f) == buscada; });
}

// The stored documents carry no inline code, so no nonce is added: only "'self'" and the digests.
std::string completar_politica(std::string_view politica, const std::vector<std::string>& digests_script) {
  std::vector<Directiva> directivas = leer_politica(politica);
  Directiva& script = directiva_llamada(directivas, "script-src");
  if (!contiene(script.fuentes, "'self'")) script.fuentes.insert(script.fuentes.begin(), "'self'");
  for (const std::string& digest : digests_script) {
    if (!contiene(script.fuentes, digest)) script.fuentes.push_back(digest);
  }
  std::string texto;
  for (const Directiva& directiva : directivas) {
    if (!texto.empty()) texto += "; ";
    texto += directiva.nombre;
    for (const std::string& fuente : directiva.fuentes) {
      texto += ' ';
      texto += fuente;
    }
  }
  return texto;
}

}  // namespace

std::optional<std::vector<uint8_t>> ArchivosPagina::obtener(std::string_view clave) const {
  for (const EntradaPagina& entrada : entradas_) {
    if (entrada.clave == clave) return descomprimir(entrada.datos, entrada.tamano);
  }
  return std::nullopt;
}

std::vector<std::string> ArchivosPagina::digests(std::string_view clave) const {
  std::vector<std::string> todos = digests_comunes_;
  for (const auto& [documento, propios] : digests_por_documento_) {
    if (documento == clave) todos.insert(todos.end(), propios.begin(), propios.end());
  }
  return todos;
}

RespuestaPagina servir_pagina(const ArchivosPagina& archivos, std::string_view url, std::string_view origen,
                              std::string_view csp) {
  RespuestaPagina respuesta;
  respuesta.cabeceras.emplace_back("Access-Control-Allow-Origin", std::string(origen));

  std::string_view cruda = ruta_de(url, origen);
  if (cruda.ends_with('/')) cruda.remove_suffix(1);
  std::string ruta = decodificar_porcentajes(cruda);
  if (ruta.empty()) {
    ruta = "index.html";
  } else if (ruta.front() == '/') {
    ruta.erase(0, 1);
  }

  const std::string candidatas[] = {clave_de(ruta), clave_de(ruta + ".html"), clave_de(ruta + "/index.html"),
                                    "/index.html"};
  std::optional<std::vector<uint8_t>> bytes;
  std::string servida;
  for (const std::string& clave : candidatas) {
    bytes = archivos.obtener(clave);
    if (bytes) {
      servida = clave;
      break;
    }
  }
  if (!bytes) {
    const std::string_view texto = "no se puede leer el archivo /index.html";
    respuesta.estado = 500;
    respuesta.tipo = "text/plain";
    respuesta.cuerpo.assign(texto.begin(), texto.end());
    return respuesta;
  }

  // A direct hit has the requested path's extension; a fallback is labelled as what it really is.
  respuesta.tipo = tipo_de(servida);
  if (servida.ends_with(".html")) {
    const std::string texto =
        utf8_con_reemplazo(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    respuesta.cuerpo.assign(texto.begin(), texto.end());
    respuesta.cabeceras.emplace_back("Content-Security-Policy", completar_politica(csp, archivos.digests(servida)));
  } else {
    respuesta.cuerpo = std::move(*bytes);
  }
  return respuesta;
}

}  // namespace marco
