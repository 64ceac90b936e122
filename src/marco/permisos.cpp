/*
 * Builds the fixed permission set for the app's own pages and checks each call against it.
 * permisos_pantalla expands the group table into entries named "marco:group|op", each limited to
 * the "main" and "popup" windows and to own pages, and records each entry's position in an index;
 * the http operations also carry a URL scope limited to the service origin. comprobar_llamada
 * finds the entry, checks the page and the window, and hands back that scope. url_admitida then
 * parses a URL with curl's URL API and tests it against the scope's deny patterns and then its
 * allow patterns, matching path, query and fragment with '*' wildcards.
 */
#include "marco/permisos.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace marco {

namespace {

// A group's name and its operation names, all string literals with static storage.
struct Grupo {
  const char* nombre;
  std::vector<const char*> operaciones;
};

// The framework operations a page of ours may call, already resolved: the default services of
// the core groups and the HTTP facility. Nothing that changes a window or the session start.
const std::vector<Grupo>& grupos_admitidos() {
  static const std::vector<Grupo> grupos = {
      {"aplicacion",
       {"nombre", "version", "identificador", "version_marco", "tipo_paquete", "varias_ventanas", "registrar_oyente",
        "quitar_oyente"}},
      {"eventos", {"emitir", "emitir_a", "escuchar", "dejar"}},
      {"imagen", {"desde_rgba", "desde_bytes", "desde_archivo", "rgba", "tamano"}},
      {"menu",
       {"nuevo",
        "por_defecto",
        "anadir",
        "anteponer",
        "insertar",
        "quitar",
        "quitar_en",
        "obtener",
        "elementos",
        "texto",
        "poner_texto",
        "habilitado",
        "poner_habilitado",
        "marcado",
        "poner_marcado",
        "poner_icono",
        "poner_atajo",
        "emergente",
        "como_menu_app",
        "como_menu_ventana",
        "como_menu_ventanas_macos",
        "como_menu_ayuda_macos"}},
      {"ruta",
       {"directorio_base", "resolver", "normalizar", "unir", "directorio", "nombre_base", "extension", "es_absoluta",
        "programa_acompanante"}},
      {"recursos", {"liberar"}},
      {"bandeja",
       {"nueva", "buscar", "quitar", "poner_icono", "poner_icono_plantilla", "poner_icono_plantilla_claro",
        "poner_icono_plantilla_oscuro", "poner_icono_nativo", "poner_menu", "poner_titulo", "poner_tooltip",
        "poner_visible", "menu_clic_izquierdo", "menu_clic_derecho", "poner_carpeta_temporal", "mostrar_menu"}},
      {"vista", {"todas", "posicion", "tamano", "alternar_herramientas"}},
      {"ventana",
       {"todas",
        "titulo",
        "tema",
        "factor_escala",
        "posicion_interior",
        "posicion_exterior",
        "tamano_interior",
        "tamano_exterior",
        "monitor_actual",
        "monitor_principal",
        "monitores",
        "monitor_en_punto",
        "posicion_cursor",
        "es_enfocada",
        "es_pantalla_completa",
        "es_maximizada",
        "es_minimizada",
        "es_visible",
        "es_decorada",
        "es_redimensionable",
        "es_maximizable",
        "es_minimizable",
        "es_cerrable",
        "es_habilitada",
        "es_siempre_encima",
        "nombre_actividad",
        "identificador_escena",
        "alternar_maximizar_interno"}},
      {"http", {"iniciar", "enviar", "leer", "cancelar", "cancelar_cuerpo"}},
  };
  return grupos;
}

// The cast to unsigned char keeps negative chars out of tolower, where they are undefined.
char minuscula(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iguales_sin_caja(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return minuscula(x) == minuscula(y); });
}

// '*' stands for any run of characters, everything else for itself.
bool encaja_comodin(std::string_view patron, std::string_view texto) {
  // Backtracks only to the latest '*': estrella is its position in the pattern and marca the text
  // position it currently stretches to. On a mismatch the star takes one more character and
  // matching resumes after it. Example: "/a*c" against "/abxc" parks the star at "b", retries at
  // "b" and "x", then matches "c" and ends true.
  size_t p = 0, t = 0, estrella = std::string_view::npos, marca = 0;
  while (t < texto.size()) {
    if (p < patron.size() && patron[p] == '*') {
      estrella = p++;
      marca = t;
    } else if (p < patron.size() && patron[p] == texto[t]) {
      ++p;
      ++t;
    } else if (estrella != std::string_view::npos) {
      p = estrella + 1;
      t = ++marca;
    } else {
      return false;
    }
  }
  while (p < patron.size() && patron[p] == '*') ++p;
  return p == patron.size();
}

struct BorrarUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlCurl = std::unique_ptr<CURLU, BorrarUrl>;

// con_usuario is set when a user, password or options part is present.
struct PartesUrl {
  std::string esquema, host, puerto, ruta, consulta, fragmento;
  bool con_usuario = false;
};

std::optional<std::string> parte(CURLU* u, CURLUPart cual, unsigned banderas = 0) {
  char* texto = nullptr;
  if (curl_url_get(u, cual, &texto, banderas) != CURLUE_OK || texto == nullptr) return std::nullopt;
  std::string r(texto);
  curl_free(texto);
  return r;
}

std::optional<PartesUrl> partir(std::string_view url) {
  UrlCurl u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  PartesUrl p;
  auto esquema = parte(u.get(), CURLUPART_SCHEME);
  auto host = parte(u.get(), CURLUPART_HOST);
  auto puerto = parte(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!esquema || !host || !puerto) return std::nullopt;
  p.esquema = *esquema;
  p.host = *host;
  p.puerto = *puerto;
  p.ruta = parte(u.get(), CURLUPART_PATH).value_or("");
  p.consulta = parte(u.get(), CURLUPART_QUERY).value_or("");
  p.fragmento = parte(u.get(), CURLUPART_FRAGMENT).value_or("");
  p.con_usuario = parte(u.get(), CURLUPART_USER).has_value() || parte(u.get(), CURLUPART_PASSWORD).has_value() ||
                  parte(u.get(), CURLUPART_OPTIONS).has_value();
  return p;
}

// Patterns of the form scheme://host[:port]/path; a missing or empty path, query or fragment
// (or the path "/") admits any.
bool encaja_patron(const std::string& patron, const PartesUrl& url) {
  // The pattern is parsed on every call; one carrying user information never matches. Scheme and
  // host compare without case, the port as exact text.
  auto p = partir(patron);
  if (!p || p->con_usuario) return false;
  if (!iguales_sin_caja(p->esquema, url.esquema)) return false;
  if (!iguales_sin_caja(p->host, url.host)) return false;
  if (p->puerto != url.puerto) return false;
  std::string ruta = (p->ruta.empty() || p->ruta == "/") ? "*" : p->ruta;
  std::string consulta = p->consulta.empty() ? "*" : p->consulta;
  std::string fragmento = p->fragmento.empty() ? "*" : p->fragmento;
  return encaja_comodin(ruta, url.ruta) && encaja_comodin(consulta, url.consulta) &&
         encaja_comodin(fragmento, url.fragmento);
}

}  // namespace

PermisosPantalla permisos_pantalla(std::string_view origen_servicio) {
  PermisosPantalla permisos;
  const AmbitoUrl ambito{{std::string(origen_servicio) + "/*"}, {}};
  for (const auto& g : grupos_admitidos()) {
    for (const char* op : g.operaciones) {
      OperacionAdmitida entrada;
      entrada.operacion = std::string("marco:") + g.nombre + "|" + op;
      entrada.ventanas = {"main", "popup"};
      entrada.solo_paginas_propias = true;
      if (std::string_view(g.nombre) == "http") entrada.ambito = ambito;
      permisos.indice.emplace(entrada.operacion, permisos.admitidas.size());
      permisos.admitidas.push_back(std::move(entrada));
    }
  }
  return permisos;
}

// Returned as is; comprobar_llamada does not consult this list.
const std::vector<std::string>& operaciones_no_admitidas() {
  static const std::vector<std::string> lista = {
      "marco:ventana|mostrar",      "marco:ventana|ocultar",         "marco:ventana|enfocar",
      "marco:ventana|centrar",      "marco:ventana|mover",           "marco:ventana|siempre_encima",
      "marco:ventana|cerrar",       "marco:ventana|crear",           "marco:ventana|poner_tamano",
      "marco:ventana|poner_titulo", "marco:ventana|maximizar",       "marco:ventana|minimizar",
      "marco:vista|crear",          "marco:vista|mostrar",           "marco:vista|borrar_datos",
      "marco:aplicacion|mostrar",   "marco:aplicacion|ocultar",      "marco:aplicacion|salir",
      "marco:autoarranque|activar", "marco:autoarranque|desactivar", "marco:autoarranque|activo",
  };
  return lista;
}

// Returns nullopt when the call is allowed and the refusal text otherwise. *ambito is cleared
// first, so it stays null on a refusal or for an operation without a scope. An index entry is used
// only if it is in range and names the same operation; otherwise a linear scan finds it.
std::optional<std::string> comprobar_llamada(const PermisosPantalla& permisos, std::string_view operacion,
                                             std::string_view etiqueta, bool pagina_propia, const AmbitoUrl** ambito) {
  if (ambito) *ambito = nullptr;
  const OperacionAdmitida* entrada = nullptr;
  if (auto it = permisos.indice.find(operacion); it != permisos.indice.end() &&
                                                 it->second < permisos.admitidas.size() &&
                                                 permisos.admitidas[it->second].operacion == operacion) {
    entrada = &permisos.admitidas[it->second];
  } else {
    // A set filled by hand carries no index.
    for (const auto& a : permisos.admitidas) {
      if (a.operacion == operacion) {
        entrada = &a;
        break;
      }
    }
  }
  const bool admitida =
      entrada && (pagina_propia || !entrada->solo_paginas_propias) &&
      std::find(entrada->ventanas.begin(), entrada->ventanas.end(), etiqueta) != entrada->ventanas.end();
  if (!admitida) return "Command " + std::string(operacion) + " not allowed by ACL";
  // Points into permisos, so it stays usable only while that set lives and its admitidas are not
  // changed.
  if (ambito && entrada->ambito) *ambito = &*entrada->ambito;
  return std::nullopt;
}

bool url_admitida(const AmbitoUrl& ambito, std::string_view url) {
  auto partes = partir(url);
  // User information in the address is refused outright: it is a classic way to make a URL
  // read like one host and go to another.
  if (!partes || partes->con_usuario) return false;
  for (const auto& d : ambito.denegar) {
    if (encaja_patron(d, *partes)) return false;
  }
  for (const auto& p : ambito.permitir) {
    if (encaja_patron(p, *partes)) return true;
  }
  return false;
}

}  // namespace marco
