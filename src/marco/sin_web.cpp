// The framework's web pieces where the platform hosts no web view: the page is not carried,
// nothing is served to a window, the page's HTTP facility answers every call with a failure and
// the permission set admits no call.
#include <string>
#include <vector>

#include "marco/archivos_pagina.h"
#include "marco/http.h"
#include "marco/permisos.h"

namespace marco {

std::optional<std::vector<uint8_t>> ArchivosPagina::obtener(std::string_view) const { return std::nullopt; }

std::vector<std::string> ArchivosPagina::digests(std::string_view) const { return {}; }

ArchivosPagina archivos_incrustados() { return {}; }

RespuestaPagina servir_pagina(const ArchivosPagina&, std::string_view, std::string_view, std::string_view) {
  RespuestaPagina r;
  r.estado = 500;
  r.tipo = "text/plain";
  const std::string texto = "no web view on this platform";
  r.cuerpo.assign(texto.begin(), texto.end());
  return r;
}

ServicioHttp::ServicioHttp(std::string, uint64_t, std::chrono::milliseconds) {}

ServicioHttp::~ServicioHttp() = default;

void ServicioHttp::atender(std::string_view, const nlohmann::json&, const AmbitoUrl&,
                           std::function<void(Resultado<nlohmann::json>)> responder, const std::string&) {
  responder(fallo("no web view on this platform"));
}

void ServicioHttp::soltar(const std::string&) {}

size_t ServicioHttp::retenidas() const { return 0; }

PermisosPantalla permisos_pantalla(std::string_view) { return {}; }

const std::vector<std::string>& operaciones_no_admitidas() {
  static const std::vector<std::string> ninguna;
  return ninguna;
}

std::optional<std::string> comprobar_llamada(const PermisosPantalla&, std::string_view operacion, std::string_view,
                                             bool, const AmbitoUrl**) {
  return "Command " + std::string(operacion) + " not allowed by ACL";
}

bool url_admitida(const AmbitoUrl&, std::string_view) { return false; }

}  // namespace marco
