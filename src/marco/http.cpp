// The operations the page calls on the HTTP facility: start a request, send it, read its body,
// cancel it; and dropping what a page that is gone left behind.
#include <cctype>

#include "marco/http_interno.h"

namespace marco {

using namespace http;

namespace {

std::optional<uint64_t> leer_id(const json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("id");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

}  // namespace

size_t ServicioHttp::retenidas() const {
  std::lock_guard<std::mutex> l(estado_->m);
  return estado_->peticiones.size();
}

void ServicioHttp::soltar(const std::string& propietario) {
  std::vector<std::shared_ptr<Peticion>> suyas;
  {
    std::lock_guard<std::mutex> l(estado_->m);
    for (auto it = estado_->peticiones.begin(); it != estado_->peticiones.end();) {
      if (it->second->propietario == propietario) {
        suyas.push_back(std::move(it->second));
        it = estado_->peticiones.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& p : suyas) cancelar_peticion(p);
}

void ServicioHttp::atender(std::string_view operacion, const json& args, const AmbitoUrl& ambito,
                           std::function<void(Resultado<json>)> responder, const std::string& propietario) {
  auto& e = *estado_;

  if (operacion == "iniciar") {
    if (!args.is_object()) return responder(Fallo{"invalid request"});
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) return responder(Fallo{"invalid request: no url"});
    const std::string original = url->get<std::string>();
    const std::string codificada = codificar_url(original);
    if (!url_admitida(ambito, codificada)) return responder(Fallo{TEXTO_AMBITO + original});

    auto p = std::make_shared<Peticion>();
    p->ambito = ambito;
    p->propietario = propietario;
    UrlCurl u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, codificada.c_str(), 0) != CURLUE_OK)
      return responder(Fallo{TEXTO_AMBITO + original});
    p->url = parte_url(u.get(), CURLUPART_URL).value_or(codificada);

    std::string metodo = "GET";
    if (auto m = args.find("metodo"); m != args.end() && !m->is_null()) {
      if (!m->is_string() || !es_token(m->get<std::string>())) return responder(Fallo{"invalid method"});
      metodo = m->get<std::string>();
    }
    const std::string mayus = [&] {
      std::string r = metodo;
      for (auto& c : r) c = char(std::toupper(static_cast<unsigned char>(c)));
      return r;
    }();
    if (mayus == "CONNECT" || mayus == "TRACE" || mayus == "TRACK")
      return responder(Fallo{"method not allowed: " + metodo});
    for (const char* normal : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
      if (mayus == normal) metodo = mayus;
    }
    p->metodo = metodo;

    if (auto c = args.find("cabeceras"); c != args.end() && !c->is_null()) {
      if (!c->is_array()) return responder(Fallo{"invalid headers"});
      for (const auto& par : *c) {
        if (!par.is_array() || par.size() != 2 || !par[0].is_string() || !par[1].is_string())
          return responder(Fallo{"invalid headers"});
        std::string nombre = par[0].get<std::string>();
        std::string valor(recortar(par[1].get<std::string>()));
        if (!es_token(nombre) || !valor_valido(valor)) return responder(Fallo{"invalid header: " + nombre});
        if (cabecera_prohibida(minusculas(nombre))) continue;
        p->cabeceras.emplace_back(std::move(nombre), std::move(valor));
      }
    }

    if (auto c = args.find("cuerpo_b64"); c != args.end() && !c->is_null()) {
      if (!c->is_string()) return responder(Fallo{"invalid body"});
      auto bytes = de_base64(c->get<std::string>());
      if (!bytes) return responder(Fallo{"invalid body"});
      if (metodo == "GET" || metodo == "HEAD") return responder(Fallo{"a GET or HEAD request cannot have a body"});
      p->cuerpo = std::move(*bytes);
      p->con_cuerpo = true;
    }

    uint64_t id;
    {
      std::lock_guard<std::mutex> l(e.m);
      if (e.cerrando) return responder(Fallo{"the program is ending"});
      id = e.siguiente++;
      p->id = id;
      // Falls due like any other, even if it is never sent.
      tocar(e, *p);
      e.peticiones.emplace(id, p);
    }
    return responder(json{{"id", id}});
  }

  auto id = leer_id(args);
  if (!id) return responder(Fallo{"invalid request id"});

  if (operacion == "enviar") {
    auto p = e.buscar(*id);
    if (!p) return responder(Fallo{"unknown request: " + std::to_string(*id)});
    if (!e.hilo.joinable()) return responder(Fallo{"could not start the request"});
    {
      std::lock_guard<std::mutex> l(p->m);
      // Forgotten a moment ago, left alone too long: nobody would answer this one.
      if (p->cancelada) return responder(Fallo{"request cancelled"});
      if (p->lanzada) return responder(Fallo{"request already sent"});
      p->lanzada = true;
      tocar(e, *p);
      p->al_enviar = std::move(responder);
    }
    e.encargar(p);
    return;
  }

  if (operacion == "leer") {
    auto p = e.buscar(*id);
    if (!p) return responder(Fallo{"unknown body: " + std::to_string(*id)});
    std::optional<Resultado<json>> r;
    bool ultima = false;
    {
      std::lock_guard<std::mutex> l(p->m);
      if (p->cancelada) return responder(Fallo{"body cancelled"});
      if (!p->cabeceras_listas) return responder(Fallo{"the answer has not arrived"});
      if (p->al_leer) return responder(Fallo{"a read is already pending"});
      tocar(e, *p);
      r = respuesta_lectura(*p, ultima);
      if (!r) {
        p->al_leer = std::move(responder);
        responder = nullptr;
      }
      // A transfer held back by a full buffer may go on now.
      if (p->pausada && p->datos.size() < LIMITE_BUFFER && p->multi) curl_multi_wakeup(p->multi);
    }
    if (ultima) e.quitar(*id);
    if (responder) responder(std::move(*r));
    return;
  }

  if (operacion == "cancelar" || operacion == "cancelar_cuerpo") {
    // Cancelling what has already ended is no failure, as with fetch.
    if (auto p = e.quitar(*id)) cancelar_peticion(p);
    return responder(json(nullptr));
  }

  responder(Fallo{"unknown HTTP operation: " + std::string(operacion)});
}

}  // namespace marco
