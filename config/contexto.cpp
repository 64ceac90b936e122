#include "contexto.h"

#include <charconv>

#include "marco/plataforma.h"
#include "marco/textos.h"

namespace {

// The web view of the other platform takes this line in place of its defaults; the switches
// keep timers and rendering at full rate while a window is hidden or covered.
constexpr const char* kArgumentosNavegador =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

marco::VersionSemantica leer_version(const std::string& texto) {
  marco::VersionSemantica v;
  uint32_t* partes[] = {&v.mayor, &v.menor, &v.parche};
  const char* p = texto.data();
  const char* fin = texto.data() + texto.size();
  for (auto* parte : partes) {
    auto r = std::from_chars(p, fin, *parte);
    p = r.ptr;
    if (p < fin && *p == '.') ++p;
  }
  return v;
}

}  // namespace

marco::Configuracion crear_contexto(marco::ArchivosPagina archivos) {
  marco::Configuracion c;
  c.nombre_producto = "Orvane Verurav Didurodo";
  c.version = marco::textos::version;
  c.identificador = marco::textos::identificador;
  c.carpeta_interfaz = "../ui";
  c.puente_global = true;

  marco::DefinicionVentana principal;
  principal.etiqueta = "main";
  principal.titulo = "Orvane Verurav · Didurodo";
  principal.ancho = 520;
  principal.alto = 660;
  principal.centrada = true;
  principal.redimensionable = false;
  principal.maximizable = false;
  principal.minimizable = true;
  principal.visible = false;
  principal.argumentos_navegador = kArgumentosNavegador;

  marco::DefinicionVentana emergente;
  emergente.etiqueta = "popup";
  emergente.titulo = "Código para fichar";
  emergente.ancho = 440;
  emergente.alto = 600;
  emergente.centrada = true;
  emergente.redimensionable = false;
  emergente.maximizable = false;
  emergente.minimizable = false;
  emergente.visible = false;
  emergente.decorada = false;
  emergente.transparente = true;
  emergente.siempre_encima = true;
  emergente.sin_barra_tareas = true;
  emergente.sombra = false;
  emergente.argumentos_navegador = kArgumentosNavegador;

  c.ventanas = {principal, emergente};

  const std::string origen = marco::textos::origen_servicio;
  // The bridge needs no source of its own here: the page's calls go out through the web view's
  // message handler and their answers come back as scripts run in the view, neither of them a
  // connection of the page. What the page connects to itself, where the bridge offers no HTTP,
  // is the service alone.
  c.seguridad.csp =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "connect-src " +
      origen;
  c.seguridad.congelar_prototipo = false;
  c.seguridad.csp_sin_modificar = false;

  c.iconos_paquete = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                      "icons/icon.ico"};

  c.icono_por_defecto = plataforma::icono_por_defecto();

  c.paquete.nombre = c.nombre_producto;
  c.paquete.version = leer_version(c.version);
  c.paquete.descripcion = "Orvane Verurav · Didurodo del local";
  c.paquete.nombre_paquete = "orvane-fichaje-pc";

  c.permisos = marco::permisos_pantalla(origen);
  // The service answers with small JSON records; anything this long is not one of them.
  c.limite_cuerpo_http = 1024 * 1024;
  c.archivos = std::move(archivos);
  return c;
}
