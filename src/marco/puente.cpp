#include "marco/puente.h"

#include <mutex>

#include "marco/argumentos.h"
#include "marco/entrada_pagina.h"
#include "marco/http.h"
#include "marco/textos.h"

namespace marco {

namespace {

using json = nlohmann::json;

std::string volcar(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string volcar_ascii(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

// The page runs these bodies with their arguments, a JSON array, in `datos`. Always the same
// text: the web process keeps every distinct script it has run, and each call would be one.
constexpr const char* kResolver = "window.__puente && window.__puente.__resolver.apply(null, JSON.parse(datos));";
constexpr const char* kEntregar = "window.__puente && window.__puente.__entregar.apply(null, JSON.parse(datos));";

std::optional<std::vector<uint8_t>> desde_base64(const std::string& texto) {
  static const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> r;
  uint32_t acumulado = 0;
  int bits = 0;
  for (char c : texto) {
    if (c == '=') break;
    const auto pos = alfabeto.find(c);
    if (pos == std::string::npos) return std::nullopt;
    acumulado = (acumulado << 6) | static_cast<uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      r.push_back(static_cast<uint8_t>((acumulado >> bits) & 0xFF));
    }
  }
  return r;
}

// A request of the HTTP facility belongs to the page load that started it.
std::string propietario(const std::string& etiqueta, const std::string& carga) { return etiqueta + "\n" + carga; }

}  // namespace

struct Puente::Enlace {
  std::mutex m;
  Puente* puente = nullptr;  // none once closed
};

Puente::Puente(Aplicacion& app, ManejadorComando comandos, ServicioHttp* http)
    : app_(app), comandos_(std::move(comandos)), http_(http), enlace_(std::make_shared<Enlace>()) {
  enlace_->puente = this;
}

Puente::~Puente() { cerrar(); }

void Puente::cerrar() {
  cerrado_ = true;
  std::lock_guard<std::mutex> l(enlace_->m);
  enlace_->puente = nullptr;
}

std::vector<std::string> Puente::scripts(const std::string& etiqueta) const {
  // What the bridge takes in as it starts (and then removes from the page).
  const auto dato = [](const char* nombre, const json& valor) {
    return "Object.defineProperty(window, \"" + std::string(nombre) + "\", {value: " + volcar(valor) +
           ", configurable: true});\n";
  };
  return {dato("__puente_etiqueta", etiqueta) + dato("__puente_tamano", tamano_maximo_mensaje) + textos::script_puente,
          textos::script_autoarranque, textos::script_http};
}

bool Puente::pagina_propia(const plataforma::Ventana& ventana) const {
  // Our pages live under the local origin; anything else (a link followed, a page that replaced
  // ours) is a foreign page and may call nothing.
  const std::string origen = app_.motor_->origen_local() + "/";
  const std::string url = ventana.url_actual();
  return url.compare(0, origen.size(), origen) == 0;
}

void Puente::ejecutar_en(const std::string& etiqueta, const char* cuerpo, const std::string& datos) {
  VentanaApp* v = app_.ventana(etiqueta);
  // A page that replaced ours since the call hears nothing of it.
  if (v && pagina_propia(v->nativa())) v->nativa().ejecutar_funcion(cuerpo, datos);
}

Respuesta Puente::respuesta_para(const std::string& etiqueta, const std::string& id) {
  return Respuesta([enlace = enlace_, etiqueta, id](bool ok, std::string valor) {
    // `valor` is JSON text already on success; the page reads the whole array with JSON.parse.
    const std::string resultado = ok ? valor : volcar_ascii(json(valor));
    std::string datos = "[" + volcar_ascii(json(id)) + (ok ? ",true," : ",false,") + resultado + "]";
    std::lock_guard<std::mutex> l(enlace->m);
    Puente* p = enlace->puente;
    if (!p) return;
    if (p->app_.en_hilo_ui()) {
      p->ejecutar_en(etiqueta, kResolver, datos);
      return;
    }
    p->app_.publicar([enlace, etiqueta, datos = std::move(datos)] {
      std::lock_guard<std::mutex> l(enlace->m);
      if (enlace->puente) enlace->puente->ejecutar_en(etiqueta, kResolver, datos);
    });
  });
}

void Puente::notar_carga(const std::string& etiqueta, const std::string& carga) {
  std::string& actual = cargas_[etiqueta];
  if (actual == carga) return;
  // The window shows a new load of its page: what the last one started is heard by nobody now.
  if (!actual.empty() && http_) http_->soltar(propietario(etiqueta, actual));
  actual = carga;
}

void Puente::recibir(plataforma::Ventana& ventana, std::string_view texto) {
  if (cerrado_) return;
  const MensajePagina leido = leer_mensaje_pagina(texto);
  // Without an id there is nothing to settle: our bridge script always sends one.
  if (leido.id.empty()) return;
  const std::string& id = leido.id;
  Respuesta respuesta = respuesta_para(ventana.etiqueta(), id);
  if (leido.fallo) {
    respuesta.fallo(*leido.fallo);
    return;
  }
  const json& mensaje = leido.valor;

  if (!mensaje.is_object() || !mensaje.contains("cmd") || !mensaje["cmd"].is_string()) {
    respuesta.fallo("invalid message");
    return;
  }
  const std::string nombre = mensaje["cmd"].get<std::string>();

  if (!pagina_propia(ventana)) {
    respuesta.fallo("Command " + nombre + " not allowed by ACL");
    return;
  }
  // The bridge marks each id with the page load it comes from.
  const std::string carga = id.substr(0, id.find(':'));
  notar_carga(ventana.etiqueta(), carga);

  if (nombre == "marco:puente|cargada") {
    respuesta.ok(nullptr);
    return;
  }
  if (nombre.rfind("marco:", 0) == 0) {
    const AmbitoUrl* ambito = nullptr;
    if (auto rechazo = comprobar_llamada(app_.config().permisos, nombre, ventana.etiqueta(), true, &ambito)) {
      respuesta.fallo(*rechazo);
      return;
    }
    const json args = mensaje.value("args", json::object());
    if (auto rechazo = comprobar_argumentos(nombre, args)) {
      respuesta.fallo(*rechazo);
      return;
    }
    servicio(propietario(ventana.etiqueta(), carga), nombre, args, ambito, respuesta);
    return;
  }

  Llamada llamada;
  llamada.nombre = nombre;
  llamada.app = &app_;
  llamada.respuesta = respuesta;
  if (mensaje.contains("bytes")) {
    const auto& b = mensaje["bytes"];
    llamada.bytes =
        b.is_string() ? desde_base64(b.get<std::string>()).value_or(std::vector<uint8_t>{}) : std::vector<uint8_t>{};
  } else {
    llamada.argumentos = mensaje.value("args", json::object());
  }
  if (!comandos_ || !comandos_(llamada)) respuesta.fallo("Command " + nombre + " not found");
}

void Puente::entregar(const std::string& destino, const std::string& evento, const json& payload) {
  const std::string datos = volcar_ascii(json::array({evento, payload}));
  for (const auto& def : app_.config().ventanas) {
    if (!destino.empty() && def.etiqueta != destino) continue;
    ejecutar_en(def.etiqueta, kEntregar, datos);
  }
}

// `args` fit the operation by now (comprobar_argumentos).
void Puente::servicio(const std::string& propietario, const std::string& operacion, const json& args,
                      const AmbitoUrl* ambito, const Respuesta& respuesta) {
  if (operacion == "marco:eventos|emitir" || operacion == "marco:eventos|emitir_a") {
    std::string destino;
    if (operacion == "marco:eventos|emitir_a") {
      destino = args.at("destino").get<std::string>();
      if (destino.empty()) {
        respuesta.fallo(texto_argumento_ausente(operacion, "destino"));
        return;
      }
    }
    const std::string evento = args.at("evento").get<std::string>();
    const json payload = args.value("payload", json());
    respuesta.ok(nullptr);
    // Delivered after the answer, from the loop, so a listener in the same page never runs
    // inside its own emitter's call.
    app_.publicar([enlace = enlace_, destino, evento, payload] {
      std::lock_guard<std::mutex> l(enlace->m);
      if (enlace->puente) enlace->puente->entregar(destino, evento, payload);
    });
    return;
  }
  if (operacion == "marco:eventos|escuchar") {
    respuesta.ok(args.at("oyente"));
    return;
  }
  if (operacion == "marco:eventos|dejar") {
    respuesta.ok(nullptr);
    return;
  }
  if (operacion.rfind("marco:http|", 0) == 0 && http_ && ambito) {
    http_->atender(
        operacion.substr(sizeof("marco:http|") - 1), args, *ambito,
        [respuesta](Resultado<json> r) {
          if (r) {
            respuesta.ok(r.valor());
          } else {
            respuesta.fallo(r.error());
          }
        },
        propietario);
    return;
  }
  respuesta.fallo("Command " + operacion + " not found");
}

}  // namespace marco
