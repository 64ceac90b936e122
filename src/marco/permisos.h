#pragma once
// The page's permission set: which framework operations a page may call, from which window,
// and the URL scope of the HTTP facility.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marco {

struct AmbitoUrl {
  std::vector<std::string> permitir;  // URL patterns, e.g. "https://host:port/*"
  std::vector<std::string> denegar;
};

struct OperacionAdmitida {
  std::string operacion;              // internal name, e.g. "marco:eventos|emitir"
  std::vector<std::string> ventanas;  // label patterns: "main", "popup"
  bool solo_paginas_propias = true;
  std::optional<AmbitoUrl> ambito;  // only the HTTP operations carry one
};

struct PermisosPantalla {
  std::string identificador = "permisos-pantalla";
  std::vector<OperacionAdmitida> admitidas;
  // Operation name -> position in `admitidas`, so each call costs one look-up.
  std::map<std::string, size_t, std::less<>> indice;
  bool comandos_propios_con_permiso = false;
};

// The resolved set for a service origin such as "https://localhost:47443".
PermisosPantalla permisos_pantalla(std::string_view origen_servicio);

// Operations that no page may call (window changes, the session-start facility, ...), by the
// internal names the bridge would give them.
const std::vector<std::string>& operaciones_no_admitidas();

// Looks one call up. Empty when admitted; otherwise the refusal text
// ("Command <operacion> not allowed by ACL").
// `ambito` receives the entry's URL scope when the admitted entry carries one.
std::optional<std::string> comprobar_llamada(const PermisosPantalla& permisos, std::string_view operacion,
                                             std::string_view etiqueta, bool pagina_propia,
                                             const AmbitoUrl** ambito = nullptr);

// Whether the URL scope admits the URL (parsed with a real URL parser).
bool url_admitida(const AmbitoUrl& ambito, std::string_view url);

}  // namespace marco
