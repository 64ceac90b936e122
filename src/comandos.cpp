#include "comandos.h"

#include <cstdint>
#include <vector>

#include "comandos_ventana.h"
#include "marco/argumentos.h"
#include "marco/plataforma.h"
#include "marco/utf8.h"

namespace {

constexpr const char* kArchivoToken = "pantalla.token";
// Far above any token. Whatever is larger at the token's path is not one, and is not read in.
constexpr size_t kTopeArchivoToken = 64 * 1024;

// The characters with the Unicode White_Space property.
bool es_espacio(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Removes white space from both ends; bytes that are not valid UTF-8 stop the trimming there.
std::string recortar(std::string_view s) {
  size_t inicio = 0;
  char32_t cp;
  while (inicio < s.size()) {
    size_t n = marco::decodificar_utf8(s, inicio, cp);
    if (n == 0 || !es_espacio(cp)) break;
    inicio += n;
  }
  size_t fin = s.size();
  while (fin > inicio) {
    // Step back to the lead byte of the last sequence (at most four bytes back).
    size_t k = fin - 1;
    while (k > inicio && fin - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    size_t n = marco::decodificar_utf8(s, k, cp);
    if (n != fin - k || !es_espacio(cp)) break;
    fin = k;
  }
  return std::string(s.substr(inicio, fin - inicio));
}

void leer_token(marco::Llamada& llamada) {
  auto token = leer_token_de_disco(*llamada.app);
  llamada.respuesta.ok(token ? nlohmann::json(*token) : nlohmann::json(nullptr));
}

void guardar_token(marco::Llamada& llamada) {
  auto argumento = marco::leer_argumento_texto(llamada, "token");
  if (!argumento) return llamada.respuesta.fallo(argumento.error());

  auto ruta = ruta_en_datos(*llamada.app, kArchivoToken);
  if (!ruta) return llamada.respuesta.fallo(ruta.error());

  std::string token = argumento->has_value() ? recortar(**argumento) : std::string();
  if (token.empty()) {
    plataforma::borrar_archivo(*ruta);
    return llamada.respuesta.ok(nullptr);
  }
  auto protegido = plataforma::proteger(std::vector<uint8_t>(token.begin(), token.end()));
  if (!protegido) return llamada.respuesta.fallo(protegido.error());
  // Storing what "leer_token" could not read back would pass for linked until the next start.
  if (protegido->size() > kTopeArchivoToken) {
    return llamada.respuesta.fallo(plataforma::texto_archivo_demasiado_grande());
  }
  auto escrito = plataforma::escribir_archivo_privado(*ruta, *protegido);
  if (!escrito) return llamada.respuesta.fallo(escrito.error());
  llamada.respuesta.ok(nullptr);
}

}  // namespace

bool atender_comando(marco::Llamada& llamada) {
  const std::string& nombre = llamada.nombre;
  if (nombre == "leer_token") {
    leer_token(llamada);
    return true;
  }
  if (nombre == "guardar_token") {
    guardar_token(llamada);
    return true;
  }
  void (*cuerpo)(marco::Llamada) = nullptr;
  if (nombre == "mostrar_popup") cuerpo = mostrar_popup;
  if (nombre == "ocultar_popup") cuerpo = ocultar_popup;
  if (nombre == "mostrar_principal") cuerpo = mostrar_principal;
  if (cuerpo == nullptr) return false;
  // One at a time in the order of the calls, so that the later call's effect is what lasts.
  llamada.app->tareas().lanzar_en_orden([cuerpo, copia = llamada]() mutable { cuerpo(std::move(copia)); });
  return true;
}

marco::Resultado<std::string> ruta_en_datos(const marco::Aplicacion& app, std::string_view archivo) {
  auto base = plataforma::carpeta_datos_usuario();
  if (!base) return marco::fallo("unknown path");
  std::string carpeta = plataforma::unir_ruta(*base, app.config().identificador);
  auto creada = plataforma::crear_carpetas(carpeta);
  if (!creada) return marco::fallo(creada.error());
  return plataforma::unir_ruta(carpeta, archivo);
}

std::optional<std::string> leer_token_de_disco(const marco::Aplicacion& app) {
  auto ruta = ruta_en_datos(app, kArchivoToken);
  if (!ruta) return std::nullopt;
  // A link, a pipe or a huge file planted at the path reads as no token: never followed to
  // someone else's file, never waited on, never read whole into memory.
  auto bytes = plataforma::leer_archivo_regular(*ruta, kTopeArchivoToken);
  if (!bytes) return std::nullopt;
  if (auto claros = plataforma::desproteger(*bytes)) *bytes = std::move(*claros);
  std::string_view texto(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!marco::utf8_valido(texto)) return std::nullopt;
  std::string token = recortar(texto);
  if (token.empty()) return std::nullopt;
  return token;
}

void borrar_restos_del_token(const marco::Aplicacion& app) {
  if (auto ruta = ruta_en_datos(app, kArchivoToken)) plataforma::borrar_restos_de_escritura(*ruta);
}
