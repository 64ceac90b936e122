#include "marco/aplicacion.h"

#include <cstdio>
#include <cstdlib>

#include "marco/http.h"
#include "marco/puente.h"
#include "marco/textos.h"
#include "marco/traspaso.h"

namespace marco {

// ---- Respuesta ------------------------------------------------------------------------------

Respuesta::Respuesta(std::function<void(bool, std::string)> enviar)
    : enviar_(std::make_shared<std::function<void(bool, std::string)>>(std::move(enviar))),
      una_vez_(std::make_shared<std::once_flag>()) {}

void Respuesta::ok(const nlohmann::json& valor) const {
  if (!enviar_) return;
  std::call_once(*una_vez_,
                 [&] { (*enviar_)(true, valor.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)); });
}

void Respuesta::fallo(const std::string& texto) const {
  if (!enviar_) return;
  std::call_once(*una_vez_, [&] { (*enviar_)(false, texto); });
}

// ---- VentanaApp -----------------------------------------------------------------------------

VentanaApp::VentanaApp(Aplicacion& app, std::unique_ptr<plataforma::Ventana> v) : app_(app), v_(std::move(v)) {}

const std::string& VentanaApp::etiqueta() const { return v_->etiqueta(); }

bool VentanaApp::pedir(std::function<void(plataforma::Ventana&)> f) {
  if (app_.en_hilo_ui()) {
    f(*v_);
    return true;
  }
  plataforma::Ventana* v = v_.get();
  return app_.publicar([v, f = std::move(f)] { f(*v); });
}

bool VentanaApp::mostrar() {
  return pedir([](plataforma::Ventana& v) { v.mostrar(); });
}
bool VentanaApp::ocultar() {
  return pedir([](plataforma::Ventana& v) { v.ocultar(); });
}
bool VentanaApp::restaurar() {
  return pedir([](plataforma::Ventana& v) { v.restaurar(); });
}
bool VentanaApp::enfocar() {
  return pedir([](plataforma::Ventana& v) { v.enfocar(); });
}
bool VentanaApp::encima(bool si) {
  return pedir([si](plataforma::Ventana& v) { v.encima(si); });
}
bool VentanaApp::centrar() {
  return pedir([](plataforma::Ventana& v) { v.centrar(); });
}

// ---- Aplicacion -----------------------------------------------------------------------------

struct Aplicacion::Registro {
  std::optional<ManejadorOtraInstancia> otra_instancia;
  std::optional<std::vector<std::string>> autoarranque;
  bool http = false;
  ManejadorComando comando;
  PasoPreparacion preparar;
  std::vector<ManejadorEventoVentana> eventos_ventana;
  std::string ruta_programa;
  std::unique_ptr<plataforma::ReclamoInstancia> reclamo;
  std::unique_ptr<ServicioHttp> servicio_http;
  std::unique_ptr<Puente> puente;
};

Aplicacion::Aplicacion() : reg_(std::make_unique<Registro>()) {}

Aplicacion::~Aplicacion() { cerrar(); }

void Aplicacion::cerrar() {
  // Nothing new is taken: no exit or post reaches the loop, no page is heard or answered, and no
  // second start is handed over.
  {
    std::lock_guard<std::mutex> l(m_bucle_);
    bucle_ = nullptr;
    bucle_terminado_ = true;
  }
  if (reg_->puente) reg_->puente->cerrar();
  reg_->reclamo.reset();
  // What is pending is dropped; running tasks end against windows that still exist (their posts
  // are refused), and the transfers are cancelled with nobody left to hear of it.
  tareas_.parar();
  reg_->servicio_http.reset();
  // Users before what they use: the windows hand their pages' messages to the bridge.
  ventanas_.clear();
  reg_->puente.reset();
  motor_.reset();
}

void Aplicacion::registrar_instancia_unica(ManejadorOtraInstancia manejador) {
  reg_->otra_instancia = std::move(manejador);
}
void Aplicacion::registrar_autoarranque(std::vector<std::string> argumentos) {
  reg_->autoarranque = std::move(argumentos);
}
void Aplicacion::registrar_http() { reg_->http = true; }
void Aplicacion::al_comando(ManejadorComando manejador) { reg_->comando = std::move(manejador); }
void Aplicacion::al_preparar(PasoPreparacion paso) { reg_->preparar = std::move(paso); }
void Aplicacion::al_evento_ventana(ManejadorEventoVentana manejador) {
  reg_->eventos_ventana.push_back(std::move(manejador));
}

bool Aplicacion::en_hilo_ui() const { return std::this_thread::get_id() == hilo_ui_.load(); }

bool Aplicacion::publicar(std::function<void()> trabajo) {
  std::lock_guard<std::mutex> l(m_bucle_);
  if (!bucle_) return false;
  return bucle_->publicar(std::move(trabajo));
}

VentanaApp* Aplicacion::ventana(std::string_view etiqueta) {
  for (auto& v : ventanas_) {
    if (v->etiqueta() == etiqueta) return v.get();
  }
  return nullptr;
}

void Aplicacion::salir(int codigo) {
  std::lock_guard<std::mutex> l(m_bucle_);
  if (bucle_terminado_) return;
  salida_ = codigo;
  if (bucle_) bucle_->salir(codigo);
}

Resultado<void> Aplicacion::activar_autoarranque() {
  if (!reg_->autoarranque) return fallo("the start-with-the-session facility is not registered");
  plataforma::Autoarranque a;
  a.nombre = config_.paquete.nombre;
  a.identificador = config_.identificador;
  a.ruta_programa = reg_->ruta_programa;
  a.argumentos = *reg_->autoarranque;
  return plataforma::activar_autoarranque(a);
}

Resultado<void> Aplicacion::crear_bandeja(plataforma::DefinicionBandeja def) {
  if (!motor_) return fallo("the application is not running");
  return motor_->crear_bandeja(std::move(def));
}

Resultado<void> Aplicacion::construir() {
  hilo_ui_ = std::this_thread::get_id();

  // The single-instance facility comes first: a second start hands over and ends before anything
  // of its own exists, the display included, which the hand-over does not need.
  if (reg_->otra_instancia) {
    std::vector<std::string> args;
    for (const auto& a : plataforma::argumentos()) args.push_back(a.texto);
    const auto mensaje = codificar_traspaso(plataforma::directorio_actual(), args);
    auto manejador = *reg_->otra_instancia;
    // Called only while the claim lives, which the application lets go of before anything else.
    auto instancia =
        plataforma::instancia_unica(config_.identificador, mensaje, [this, manejador](const plataforma::Traspaso& t) {
          if (auto d = leer_traspaso(t)) manejador(*this, d->argumentos, d->cwd);
        });
    if (!instancia) return fallo(instancia.error());
    if (instancia->instancia == plataforma::Instancia::segunda) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    reg_->reclamo = std::move(instancia->reclamo);
  }

  motor_ = plataforma::crear_motor(config_);
  if (!motor_) return fallo("no platform backend");
  if (auto r = motor_->iniciar(); !r) return r;

  if (reg_->autoarranque) {
    auto ruta = plataforma::ruta_programa();
    if (!ruta) return fallo(ruta.error());
    reg_->ruta_programa = ruta.valor();
  }
  if (reg_->http) {
    reg_->servicio_http = std::make_unique<ServicioHttp>(textos::ca_extra_pem, config_.limite_cuerpo_http);
  }
  reg_->puente = std::make_unique<Puente>(*this, reg_->comando, reg_->servicio_http.get());

  std::lock_guard<std::mutex> l(m_bucle_);
  if (bucle_terminado_) return fallo("the application is ending");
  bucle_ = motor_.get();
  // An exit asked before there was a loop to ask.
  if (salida_) bucle_->salir(*salida_);
  return {};
}

void Aplicacion::empezar() {
  // Both configured windows, hidden, each loading the page; then the setup step.
  for (const auto& def : config_.ventanas) {
    plataforma::ManejadoresVentana m;
    m.servir = [this](const plataforma::PeticionLocal& p) {
      return servir_pagina(config_.archivos, p.url, motor_->origen_local(), config_.seguridad.csp);
    };
    m.mensaje = [this](plataforma::Ventana& v, std::string_view texto) { reg_->puente->recibir(v, texto); };
    m.al_cerrar = [this](plataforma::Ventana& v) {
      VentanaApp* va = ventana(v.etiqueta());
      EventoVentana e;
      if (va) {
        for (auto& h : reg_->eventos_ventana) h(*va, e);
      }
      return e.impedido;
    };
    auto v = motor_->crear_ventana(def, reg_->puente->scripts(def.etiqueta), config_.icono_por_defecto, std::move(m));
    if (!v) plataforma::fallo_fatal("no se pudo crear la ventana " + def.etiqueta + ": " + v.error() + "\n");
    ventanas_.push_back(std::make_unique<VentanaApp>(*this, std::move(v.valor())));
  }
  if (reg_->preparar) {
    if (auto r = reg_->preparar(*this); !r) plataforma::fallo_fatal("falló la preparación: " + r.error() + "\n");
  }
}

Resultado<int> Aplicacion::correr(Configuracion config) {
  config_ = std::move(config);
  if (auto r = construir(); !r) return fallo(r.error());
  const int codigo = motor_->ejecutar([this] { empezar(); });
  std::lock_guard<std::mutex> l(m_bucle_);
  bucle_ = nullptr;
  bucle_terminado_ = true;
  return codigo;
}

Resultado<void> Aplicacion::ejecutar(Configuracion config) {
  auto r = correr(std::move(config));
  if (!r) return fallo(r.error());
  // Tasks still waiting on the network are not waited for: the program simply ends.
  std::fflush(nullptr);
  std::_Exit(r.valor());
}

}  // namespace marco
