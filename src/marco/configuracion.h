#pragma once
// The compiled-in configuration record that the framework builds the application from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "marco/archivos_pagina.h"
#include "marco/permisos.h"

namespace marco {

struct ImagenRgba {
  uint32_t ancho = 0;
  uint32_t alto = 0;
  std::vector<uint8_t> rgba;  // ancho * alto * 4 bytes, rows from the top
};

struct DefinicionVentana {
  std::string etiqueta;
  std::string titulo;
  std::string url = "index.html";
  double ancho = 800;
  double alto = 600;
  bool centrada = false;
  bool redimensionable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool visible = true;
  bool decorada = true;
  bool transparente = false;
  bool siempre_encima = false;
  bool sin_barra_tareas = false;
  bool sombra = true;
  bool cerrable = true;
  bool enfocada = true;
  std::string argumentos_navegador;  // kept as data; the Linux web view meets its intent by other means
};

struct AjustesSeguridad {
  std::string csp;  // five directives joined by "; "
  bool congelar_prototipo = false;
  bool csp_sin_modificar = false;
};

struct VersionSemantica {
  uint32_t mayor = 0, menor = 0, parche = 0;
  std::string pre, compilacion;
};

struct InfoPaquete {
  std::string nombre;
  VersionSemantica version;
  std::vector<std::string> autores;
  std::string descripcion;
  std::string nombre_paquete;
};

struct Configuracion {
  std::string nombre_producto;
  std::string version;
  std::string identificador;
  std::string carpeta_interfaz;
  bool puente_global = true;
  std::vector<DefinicionVentana> ventanas;
  AjustesSeguridad seguridad;
  std::vector<std::string> iconos_paquete;
  InfoPaquete paquete;
  std::optional<ImagenRgba> icono_por_defecto;
  ArchivosPagina archivos;
  PermisosPantalla permisos;
  uint64_t limite_cuerpo_http = 0;  // the page's HTTP facility refuses longer answer bodies; 0: no bound
};

}  // namespace marco
