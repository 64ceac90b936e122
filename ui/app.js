"use strict";

// ---------------------------------------------------------------------------------------------
// Constants and helpers
// ---------------------------------------------------------------------------------------------

const VERSION = "0.1.0";
const API = "@ORIGEN_SERVICIO@/api/fichaje/pantalla";
const SIN_CONEXION = "No hay conexión con Orvane. Revisa internet";
const SIN_TOKEN = "Orvane no ha terminado de enlazar este ordenador. Inténtalo de nuevo.";
const CLAVE_INFO = "orvane-pantalla";

function puente() {
  try {
    return window.__puente || null;
  } catch (e) {
    return null;
  }
}

// Chosen once: the program's HTTP client when there is one, otherwise the web view's fetch.
const pedirHttp = (() => {
  const p = puente();
  if (p && typeof p.pedir === "function") return (url, opciones) => p.pedir(url, opciones);
  return (url, opciones) => window.fetch(url, opciones);
})();

const PERIODO_MS = 30000;
const ESPACIO_ESPERAS_MS = 1000;

const ES_POPUP = (() => {
  try {
    return window.__puente.etiqueta === "popup";
  } catch (e) {
    return false;
  }
})();

// Without a bridge the three calls reject instead of throwing: callers already ignore or show
// the failure.
function llamarPuente(hacer) {
  try {
    return Promise.resolve(hacer(window.__puente));
  } catch (e) {
    return Promise.reject(e);
  }
}
const invocar = (nombre, args) => llamarPuente((p) => p.invocar(nombre, args || {}));
const emitir = (evento, payload) => llamarPuente((p) => p.emitir(evento, payload));
const escuchar = (evento, manejador) => llamarPuente((p) => p.escuchar(evento, manejador));

const app = document.getElementById("app");
const $ = (selector) => document.querySelector(selector);
const dormir = (ms) => new Promise((listo) => setTimeout(listo, ms));

const ENTIDADES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
function esc(valor) {
  return (valor == null ? "" : String(valor)).replace(/[&<>"']/g, (c) => ENTIDADES[c]);
}

// The `name` of a service object as text ("" when missing or neither text nor a number).
function nombreDe(objeto) {
  const n = objeto && typeof objeto === "object" ? objeto.name : undefined;
  if (typeof n === "string") return n;
  if (typeof n === "number") return String(n);
  return "";
}

function esObjeto(valor) {
  return valor !== null && typeof valor === "object" && !Array.isArray(valor);
}

function listaDeObjetos(valor) {
  return Array.isArray(valor) ? valor.filter((x) => x && typeof x === "object") : [];
}

// Milliseconds until the code changes; without either field, a whole period.
function tiempoCodigo(codigo) {
  if (typeof codigo.cambia_en_ms === "number" && Number.isFinite(codigo.cambia_en_ms)) {
    return codigo.cambia_en_ms;
  }
  if (typeof codigo.caduca_en_s === "number" && Number.isFinite(codigo.caduca_en_s)) {
    return codigo.caduca_en_s * 1000;
  }
  return PERIODO_MS;
}

// Milliseconds a code has left, counted from the arrival of its answer.
function restante(codigo) {
  return Math.max(0, tiempoCodigo(codigo) - (Date.now() - codigo.recibido));
}

// The PIN as shown, or null when the answer carries none: a text of digits or a non-negative
// integer, padded with leading zeros to six digits; a longer one is shown whole.
function textoPin(pin) {
  let texto = "";
  if (typeof pin === "string") texto = pin;
  // Every digit, also of an integer whose text form would use an exponent.
  else if (Number.isInteger(pin) && pin >= 0) texto = BigInt(pin).toString();
  return /^[0-9]+$/.test(texto) ? texto.padStart(6, "0") : null;
}

// A long-poll answer, with its two lists where present.
function esEspera(r) {
  return esObjeto(r) && [r.solicitudes, r.fichadas].every((lista) => lista == null || Array.isArray(lista));
}

function esCodigo(r) {
  return esObjeto(r) && textoPin(r.pin) !== null;
}

// ---------------------------------------------------------------------------------------------
// Service client
// ---------------------------------------------------------------------------------------------

function falloPeticion(mensaje, status) {
  const fallo = new Error(mensaje);
  if (status !== undefined) fallo.status = status;
  return fallo;
}

// Options of `api` besides the request's own: `valida` decides whether a success body is the
// expected answer (otherwise the request fails as if unanswered) and `alLlegar` is called when
// the status and headers arrive.
async function api(ruta, opciones = {}) {
  const method = opciones.method || "GET";
  const hayCuerpo = opciones.body !== undefined;
  const abortar = new AbortController();
  // The time-out covers the body too: one that never ends must not leave the page deaf.
  const reloj = setTimeout(() => abortar.abort(), opciones.timeout || 15000);

  const headers = { "X-Orvane-Didurodo": VERSION };
  if (hayCuerpo) headers["Content-Type"] = "application/json";
  if (est.token) headers.Authorization = "Bearer " + est.token;

  const peticion = { method, headers, signal: abortar.signal };
  if (hayCuerpo) peticion.body = JSON.stringify(opciones.body);

  try {
    let respuesta;
    try {
      respuesta = await pedirHttp(API + ruta, peticion);
    } catch (e) {
      throw falloPeticion(SIN_CONEXION);
    }
    if (opciones.alLlegar) opciones.alLlegar();
    const status = respuesta.status;
    const exito = status >= 200 && status <= 299;

    let texto = null;
    try {
      texto = await respuesta.text();
    } catch (e) {
      // Body cut, too large or out of time: half a success is no answer.
      if (exito) throw falloPeticion(SIN_CONEXION);
    }
    let leido;
    try {
      leido = texto ? JSON.parse(texto) : undefined;
    } catch (e) {
      leido = undefined;
    }
    const datos = esObjeto(leido) ? leido : {};

    if (exito) {
      if (opciones.valida && !opciones.valida(leido)) throw falloPeticion(SIN_CONEXION);
      return datos;
    }
    const mensaje = typeof datos.error === "string" && datos.error !== "" ? datos.error : "Error " + status;
    throw falloPeticion(mensaje, status);
  } finally {
    clearTimeout(reloj);
  }
}

// ---------------------------------------------------------------------------------------------
// State and loops
// ---------------------------------------------------------------------------------------------

const est = {
  token: null,
  info: leerInfo(),
  activo: true,
  conectado: null,
  solicitudes: [],
  actual: null,
  codigo: null,
  descartadas: new Set(),
  celebradas: new Set(),
  celebrandoHasta: 0,
  timer: null,
  timerDemo: null,
  popup: false,
  gen: 0,
  demo: false,
  confirmar: false,
  error: "",
  animar: true,
};

async function iniciarPrincipal() {
  try {
    const token = await invocar("leer_token");
    est.token = typeof token === "string" && token.trim() !== "" ? token : null;
  } catch (e) {
    est.token = null;
  }
  escuchar("popup:listo", () => enviarAlPopup()).catch(() => {});
  pintar();
  document.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape" && est.popup) cerrarPopup();
  });
  if (est.token) arrancar();
}

function arrancar() {
  const g = ++est.gen;
  // The long poll goes out before the first heartbeat.
  bucleEspera(g);
  latir(g);
}

function conexion(ok) {
  if (est.conectado === ok) return;
  est.conectado = ok;
  pintar();
}

async function latir(g) {
  while (g === est.gen) {
    let r = null;
    let fallo = null;
    try {
      r = await api("/latido", { method: "POST", body: {} });
    } catch (e) {
      fallo = e;
    }
    if (g !== est.gen) return;
    if (!fallo) {
      est.info = { org: r.org, local: r.local, pantalla: r.pantalla };
      guardarInfo();
      est.activo = r.codigo_pc_activo !== false;
      // Forces the change so that every heartbeat draws the view again.
      est.conectado = null;
      conexion(true);
    } else if (fallo.status === 401) {
      desenlazar(fallo.message);
      return;
    } else {
      conexion(false);
    }
    await dormir(60000);
  }
}

async function bucleEspera(g) {
  let fallos = 0;
  let enviada = -Infinity;
  while (g === est.gen) {
    // A service that answers at once does not turn the long poll into a busy loop. The pause
    // never exceeds ESPACIO_ESPERAS_MS, even if the system clock goes back.
    const pausa = Math.min(ESPACIO_ESPERAS_MS, enviada + ESPACIO_ESPERAS_MS - Date.now());
    if (pausa > 0) {
      await dormir(pausa);
      if (g !== est.gen) return;
    }
    enviada = Date.now();
    const tengo = est.solicitudes.map((s) => String(s.id)).join(",");
    let r = null;
    let fallo = null;
    try {
      r = await api("/espera?tengo=" + encodeURIComponent(tengo), { timeout: 40000, valida: esEspera });
    } catch (e) {
      fallo = e;
    }
    if (g !== est.gen) return;
    if (!fallo) {
      fallos = 0;
      conexion(true);
      recibir(r);
      continue;
    }
    if (fallo.status === 401) {
      desenlazar(fallo.message);
      return;
    }
    conexion(false);
    await dormir(Math.min(30000, 2000 * 2 ** fallos));
    fallos += 1;
  }
}

function visibles() {
  return est.solicitudes.filter((s) => !est.descartadas.has(s.id));
}

function recibir(r) {
  est.solicitudes = listaDeObjetos(r.solicitudes);
  const listadas = new Set(est.solicitudes.map((s) => s.id));
  for (const id of est.descartadas) {
    if (!listadas.has(id)) est.descartadas.delete(id);
  }

  let hecha = null;
  if (est.actual) {
    const id = est.actual.id;
    hecha = listaDeObjetos(r.fichadas).find((f) => f.id === id && !est.celebradas.has(f.id)) || null;
  }

  pintar();

  if (hecha) {
    est.celebradas.add(hecha.id);
    clearTimeout(est.timer);
    est.timer = null;
    est.actual = null;
    est.codigo = null;
    est.celebrandoHasta = Date.now() + 1900;
    if (est.popup) celebrar(hecha);
  }
  elegirActual();
}

function elegirActual() {
  const ahora = Date.now();
  if (est.celebrandoHasta > ahora) {
    clearTimeout(est.timer);
    est.timer = setTimeout(elegirActual, est.celebrandoHasta - ahora);
    return;
  }

  const lista = visibles();
  if (lista.length > 0 && est.demo) {
    est.demo = false;
    est.actual = null;
    clearTimeout(est.timerDemo);
    est.timerDemo = null;
  }

  if (lista.length === 0) {
    if (est.demo) return;
    est.actual = null;
    est.codigo = null;
    clearTimeout(est.timer);
    est.timer = null;
    ocultarPopup();
    return;
  }

  if (est.actual) {
    const id = est.actual.id;
    const misma = lista.find((s) => s.id === id);
    if (misma) {
      est.actual = misma;
      enviarAlPopup();
      return;
    }
  }

  est.actual = lista[0];
  est.codigo = null;
  pedirCodigo();
}

function sigueSiendo(s) {
  return est.actual !== null && est.actual.id === s.id && !est.demo;
}

async function pedirCodigo() {
  const s = est.actual;
  if (!s || est.demo) return;
  clearTimeout(est.timer);
  est.timer = null;

  let r = null;
  let fallo = null;
  let llegada = 0;
  try {
    r = await api("/codigo?solicitud=" + encodeURIComponent(String(s.id)), {
      valida: esCodigo,
      alLlegar: () => (llegada = Date.now()),
    });
  } catch (e) {
    fallo = e;
  }
  if (!sigueSiendo(s)) return;

  if (fallo) {
    if (fallo.status === 401) {
      desenlazar(fallo.message);
    } else if (fallo.status === 404) {
      est.descartadas.add(s.id);
      est.actual = null;
      est.codigo = null;
      elegirActual();
    } else {
      est.timer = setTimeout(pedirCodigo, 3000);
    }
    return;
  }

  // Its time runs from the arrival of the headers, not from the end of a slow body.
  const codigo = Object.assign({}, r, { recibido: llegada });
  if (restante(codigo) <= 0) {
    // Its period ended while it arrived: ask for the current one rather than show an expired one.
    clearTimeout(est.timer);
    est.timer = setTimeout(pedirCodigo, 300);
    return;
  }
  est.codigo = codigo;
  await mostrarPopup();
  // While it was being shown the clock-in, another request change or the unlink may have come.
  if (!sigueSiendo(s)) return;
  clearTimeout(est.timer);
  est.timer = setTimeout(pedirCodigo, restante(est.codigo) + 300);
}

async function desenlazar(motivo) {
  motivo = motivo ? String(motivo) : "";
  est.gen += 1;
  if (!motivo && est.token) {
    try {
      await api("/desenlazar", { method: "POST", body: {} });
    } catch (e) {
      // The service has no say here any more: the computer is unlinked all the same.
    }
  }
  est.token = null;
  est.info = null;
  guardarInfo();
  est.solicitudes = [];
  est.actual = null;
  est.codigo = null;
  est.demo = false;
  clearTimeout(est.timer);
  clearTimeout(est.timerDemo);
  est.timer = null;
  est.timerDemo = null;
  try {
    await invocar("guardar_token", { token: null });
  } catch (e) {
    // A file that cannot be deleted does not stop the unlink.
  }
  await ocultarPopup();
  est.error = motivo;
  est.animar = true;
  est.conectado = null;
  est.confirmar = false;
  est.activo = true;
  pintar();
  if (motivo) invocar("mostrar_principal").catch(() => {});
}

// ---------------------------------------------------------------------------------------------
// Main views: linking and linked computer
// ---------------------------------------------------------------------------------------------

function leerInfo() {
  try {
    const texto = window.localStorage.getItem(CLAVE_INFO);
    if (!texto) return null;
    return JSON.parse(texto);
  } catch (e) {
    return null;
  }
}

function guardarInfo() {
  try {
    if (est.info) window.localStorage.setItem(CLAVE_INFO, JSON.stringify(est.info));
    else window.localStorage.removeItem(CLAVE_INFO);
  } catch (e) {
    // A full or blocked storage only costs the names at the next start.
  }
}

function cabecera() {
  return (
    '<header class="marca">' +
    '<div class="logo" aria-hidden="true"><svg viewBox="0 0 24 24">' +
    '<circle cx="12" cy="12" r="8.5"></circle><path d="M12 7.5V12l3 2"></path></svg></div>' +
    "<div><strong>Orvane Verurav</strong><span>Didurodo del local</span></div>" +
    "</header>"
  );
}

function pintar() {
  if (est.popup) return;
  if (typeof est.token === "string" && est.token !== "") vistaEnlazada();
  else vistaEnlace();
  est.animar = false;
}

function formatearCodigo(texto) {
  const limpio = String(texto).toUpperCase().replace(/[^A-Z0-9]/g, "");
  const letras = /^[A-Z]{0,4}/.exec(limpio)[0];
  let cifras = "";
  if (letras.length === 4) cifras = limpio.slice(4).replace(/[^0-9]/g, "").slice(0, 4);
  return cifras ? letras + "-" + cifras : letras;
}

function vistaEnlace() {
  if (document.getElementById("form-enlace")) {
    $("#error").textContent = est.error;
    return;
  }
  app.innerHTML =
    '<section class="principal' + (est.animar ? " aparece" : "") + '">' +
    cabecera() +
    '<div class="tarjeta enlace">' +
    '<span class="etiqueta">Primer paso</span>' +
    "<h2>Enlaza este ordenador</h2>" +
    '<p class="sub">Escribe el código que te da la dueña en Orvane Pro.</p>' +
    '<form id="form-enlace" autocomplete="off">' +
    '<input type="text" id="codigo" class="entrada-codigo" maxlength="9" placeholder="ABCD-1234"' +
    ' spellcheck="false" aria-label="Código de enlace">' +
    '<p class="error" id="error" role="alert">' + esc(est.error) + "</p>" +
    '<button class="boton" id="enlazar" type="submit">Enlazar</button>' +
    "</form>" +
    "</div>" +
    '<ol class="pasos">' +
    "<li>En Orvane Pro, entra en Verurav › Ordenadores del local › Añadir.</li>" +
    "<li>Elige el local donde está este ordenador.</li>" +
    "<li>Escribe aquí el código. Caduca a los 15 minutos.</li>" +
    "</ol>" +
    "</section>";

  const campo = $("#codigo");
  campo.addEventListener("input", () => {
    campo.value = formatearCodigo(campo.value);
    campo.classList.remove("mal");
  });
  $("#form-enlace").addEventListener("submit", enviarEnlace);
  campo.focus();
}

async function enviarEnlace(ev) {
  ev.preventDefault();
  const codigo = $("#codigo").value;
  if (!/^[A-Z]{4}-[0-9]{4}$/.test(codigo)) {
    marcarMal("El código tiene 4 letras y 4 números, por ejemplo ABCD-1234");
    return;
  }
  const boton = $("#enlazar");
  boton.disabled = true;
  boton.textContent = "Enlazando…";

  let r;
  let token;
  try {
    r = await api("/enlazar", { method: "POST", body: { codigo_enlace: codigo } });
    token = typeof r.token === "string" ? r.token.trim() : "";
    if (!token) throw new Error(SIN_TOKEN);
    await invocar("guardar_token", { token });
  } catch (e) {
    boton.disabled = false;
    boton.textContent = "Enlazar";
    marcarMal(typeof e === "string" ? e : e && e.message ? e.message : String(e));
    return;
  }

  est.token = token;
  est.info = { org: r.org, local: r.local, pantalla: r.pantalla };
  est.error = "";
  est.animar = true;
  est.conectado = true;
  guardarInfo();
  pintar();
  arrancar();
}

function marcarMal(texto) {
  est.error = texto;
  const linea = $("#error");
  if (linea) linea.textContent = texto;
  const campo = $("#codigo");
  if (campo) {
    campo.classList.remove("mal");
    // Reading the width forces a layout, so the shake starts over.
    void campo.offsetWidth;
    campo.classList.add("mal");
  }
}

function vistaEnlazada() {
  const info = est.info && typeof est.info === "object" ? est.info : {};
  const local = nombreDe(info.local);
  const org = nombreDe(info.org);
  const pantalla = nombreDe(info.pantalla);
  const n = est.solicitudes.length;

  let estado;
  if (est.conectado === false) estado = ["estado off", "Sin conexión. Reintentando…"];
  else if (n > 0) estado = ["estado espera", "Mostrando código"];
  else if (est.conectado === true) estado = ["estado", "Conectado a Orvane"];
  else estado = ["estado", "Conectando…"];

  let frase;
  if (n === 0) frase = "Cuando una empleada pida un código en Orvane Pro, aparecerá aquí en una ventana encima de todo.";
  else if (n === 1) frase = "Una empleada está esperando" + " su código para fichar.";
  else frase = n + " empleadas están esperando" + " su código para fichar.";

  const nota = est.activo
    ? "Deja el programa abierto: se queda junto al reloj de Windows y arranca solo al encender el ordenador."
    : "La dueña aún no ha activado «Código del ordenador» en los ajustes de fichaje: nadie podrá pedir códigos.";

  app.innerHTML =
    '<section class="principal' + (est.animar ? " aparece" : "") + '">' +
    cabecera() +
    '<div class="tarjeta">' +
    '<span class="etiqueta">Ordenador del local</span>' +
    "<h2>" + esc(local || "Local") + "</h2>" +
    '<p class="sub">' + esc(org) + (pantalla ? " · " + esc(pantalla) : "") + "</p>" +
    '<div class="' + estado[0] + '"><span class="estado-dot"></span>' + estado[1] + "</div>" +
    "</div>" +
    '<div class="tarjeta explicacion">' +
    '<div class="cifra' + (n > 0 ? " activa" : "") + '">' + n + "</div>" +
    "<p>" + frase + "</p>" +
    "</div>" +
    '<p class="nota' + (est.activo ? "" : " alerta") + '">' + nota + "</p>" +
    '<div class="acciones">' +
    '<button class="boton secundario" id="probar">Probar la ventana</button>' +
    '<button class="boton texto' + (est.confirmar ? " peligro" : "") + '" id="desenlazar">' +
    (est.confirmar ? "¿Seguro? Pulsa otra vez" : "Desenlazar") +
    "</button>" +
    "</div>" +
    "</section>";

  $("#probar").addEventListener("click", () => probarPopup());
  $("#desenlazar").addEventListener("click", pulsarDesenlazar);
}

function pulsarDesenlazar() {
  if (est.confirmar) {
    desenlazar("");
    return;
  }
  est.confirmar = true;
  pintar();
  setTimeout(() => {
    if (!est.confirmar) return;
    est.confirmar = false;
    if (est.token) pintar();
  }, 4000);
}

// ---------------------------------------------------------------------------------------------
// Code view, celebration and test code
// ---------------------------------------------------------------------------------------------

const pop = {
  datos: null,
  solicitudId: null,
  ventana: null,
  hecho: false,
  // The running countdown: the code and the arc it counts on, the arc's animation and its timer.
  cuenta: { codigo: null, arco: null, animacion: null, reloj: null },
};

const CIRC = 2 * Math.PI * 24;

function datosCodigo() {
  if (!est.actual || !est.codigo) return null;
  const info = est.info && typeof est.info === "object" ? est.info : {};
  const id = est.actual.id;
  return {
    solicitud: Object.assign({}, est.actual, { tipo: "pin" }),
    codigo: est.codigo,
    local: nombreDe(info.local),
    siguientes: visibles()
      .filter((s) => s.id !== id)
      .map((s) => nombreDe(s.empleada))
      .filter((nombre) => nombre !== ""),
  };
}

async function mostrarPopup() {
  const d = datosCodigo();
  if (!d) return;
  if (!est.popup) pop.solicitudId = null;
  est.popup = true;
  document.body.classList.add("en-codigo");
  pintarPopup(d);
  try {
    await invocar("mostrar_popup", { enfocar: true });
  } catch (e) {
    // The view stays drawn; the next code asks for the window again.
  }
}

function enviarAlPopup() {
  if (!est.popup) return;
  const d = datosCodigo();
  if (d) pintarPopup(d);
}

async function ocultarPopup() {
  if (!est.popup) return;
  est.popup = false;
  pop.datos = null;
  pop.solicitudId = null;
  pop.ventana = null;
  pop.hecho = false;
  pararCuenta();
  document.body.classList.remove("en-codigo");
  try {
    await invocar("ocultar_popup");
  } catch (e) {
    // The main view is drawn all the same.
  }
  pintar();
}

function pintarPopup(d) {
  const entero = d.solicitud.id !== pop.solicitudId || pop.hecho;
  pop.datos = d;
  pop.hecho = false;

  if (entero) {
    pop.solicitudId = d.solicitud.id;
    pop.ventana = d.codigo.ventana;
    const empleada = d.solicitud.empleada && typeof d.solicitud.empleada === "object" ? d.solicitud.empleada : {};
    const nombre = nombreDe(empleada);
    app.innerHTML =
      '<div class="popup entra" role="dialog" aria-label="Código para fichar">' +
      '<header class="pop-cab">' +
      '<span class="avatar" style="background-color:' + esc(colorValido(empleada.color_hex)) + '">' +
      esc(iniciales(nombre)) + "</span>" +
      '<div class="pop-nombre"><small>Código para fichar' + (d.local ? " · " + esc(d.local) : "") + "</small>" +
      "<strong>" + esc(nombre || "Empleada") + "</strong></div>" +
      '<button class="cerrar" id="cerrar" aria-label="Cerrar">' +
      '<svg viewBox="0 0 16 16"><path d="M3 3l10 10M13 3L3 13"></path></svg></button>' +
      "</header>" +
      '<div class="zona" id="zona">' + htmlCodigo(d) + "</div>" +
      '<footer class="pop-pie">' +
      '<div class="anillo" aria-hidden="true"><svg viewBox="0 0 56 56">' +
      '<circle class="pista" cx="28" cy="28" r="24"></circle>' +
      '<circle class="arco" id="arco" cx="28" cy="28" r="24" stroke-dasharray="' + CIRC + '" stroke-dashoffset="0"></circle>' +
      '</svg><span id="segundos">30</span></div>' +
      '<p class="ayuda">Escríbelo en <strong>Orvane Pro</strong><br><span>Cambia cada 30 segundos</span></p>' +
      "</footer>" +
      '<div class="siguientes" id="siguientes" hidden></div>' +
      "</div>";
    $("#cerrar").addEventListener("click", cerrarPopup);
  } else if (d.codigo.ventana !== pop.ventana) {
    pop.ventana = d.codigo.ventana;
    const zona = $("#zona");
    if (zona) zona.innerHTML = htmlCodigo(d);
  }
  contarAtras();

  const cola = $("#siguientes");
  if (!cola) return;
  if (d.siguientes.length === 0) {
    cola.hidden = true;
    cola.textContent = "";
  } else {
    cola.hidden = false;
    cola.textContent = "Después: " + d.siguientes.join(", ");
  }
}

function htmlCodigo(d) {
  const cifras = Array.from(textoPin(d.codigo.pin) || "");
  let html = '<div class="pin" role="img" aria-label="' + esc("PIN " + cifras.join(" ")) + '">';
  cifras.forEach((c, i) => {
    if (i === 3) html += '<i class="hueco"></i>';
    html += "<span>" + esc(c) + "</span>";
  });
  return html + "</div>";
}

// The countdown writes nothing on each frame: the engine moves the arc, with one animation per
// code, and the seconds and the warning change on a timer when due. A per-frame loop leaves memory
// behind in the web view's process with every frame it paints, and one code paints hundreds.
//
// The arc moves about 5 units of its drawing per second; a quarter unit (under a quarter pixel)
// is the finest step that shows, so it drops in quarter-unit steps, about 20 times a second:
// full while 30 s or more remain and empty only at 0.
const PASO_ARCO = 0.25;
const MS_POR_PASO = (PASO_ARCO * PERIODO_MS) / CIRC;

// How much of the arc shows with `resta` ms to go, rounded up to the finest step.
function largoArco(resta) {
  return Math.min(CIRC, Math.ceil((CIRC * Math.min(1, resta / PERIODO_MS)) / PASO_ARCO) * PASO_ARCO);
}

function desplazamiento(largo) {
  return CIRC - largo + "px";
}

// An animation that takes the arc from what shows now to empty in `resta` ms: it stays as it is
// until the first exact step and from there drops one step every MS_POR_PASO ms, the last at 0.
function animarArco(arco, resta) {
  if (resta <= 0) {
    return arco.animate([{ strokeDashoffset: desplazamiento(0) }, { strokeDashoffset: desplazamiento(0) }], {
      duration: 0,
      fill: "forwards",
    });
  }
  const pasos = Math.ceil((CIRC * Math.min(1, resta / PERIODO_MS)) / PASO_ARCO) - 1;
  const fotogramas = [{ offset: 0, strokeDashoffset: desplazamiento(largoArco(resta)), easing: "steps(1, jump-end)" }];
  if (pasos > 0) {
    fotogramas.push({
      offset: (resta - pasos * MS_POR_PASO) / resta,
      strokeDashoffset: desplazamiento(pasos * PASO_ARCO),
      easing: "steps(" + pasos + ", jump-end)",
    });
  }
  fotogramas.push({ offset: 1, strokeDashoffset: desplazamiento(0) });
  return arco.animate(fotogramas, { duration: resta, fill: "forwards" });
}

// Changes an element's text in its own text node.
function escribirTexto(elemento, texto) {
  const nodo = elemento.firstChild;
  if (nodo && nodo.nodeType === Node.TEXT_NODE && !nodo.nextSibling) {
    if (nodo.data !== texto) nodo.data = texto;
  } else {
    elemento.textContent = texto;
  }
}

// Starts the countdown of the code in `pop.datos` on the drawn arc: its animation and the seconds.
// With the same code already running on the same arc there is nothing to start.
function contarAtras() {
  const d = pop.datos;
  const arco = document.getElementById("arco");
  if (!d || !arco || (d.codigo === pop.cuenta.codigo && arco === pop.cuenta.arco)) return;
  pararCuenta();
  if (pop.cuenta.animacion) pop.cuenta.animacion.cancel();
  pop.cuenta.codigo = d.codigo;
  pop.cuenta.arco = arco;
  pop.cuenta.animacion = animarArco(arco, restante(d.codigo));
  tic();
}

// The countdown stops where it is: the leaving view does not change while it goes.
function pararCuenta() {
  clearTimeout(pop.cuenta.reloj);
  if (pop.cuenta.animacion) pop.cuenta.animacion.pause();
  pop.cuenta.codigo = null;
  pop.cuenta.arco = null;
  pop.cuenta.reloj = null;
}

// The seconds and the last-5-s warning, and the timer until their next change.
function tic() {
  pop.cuenta.reloj = null;
  const d = pop.datos;
  if (!d) return;
  const resta = restante(d.codigo);
  const arco = document.getElementById("arco");
  if (arco) arco.classList.toggle("urgente", resta < 5000);
  const segundos = document.getElementById("segundos");
  if (segundos) escribirTexto(segundos, resta > 0 ? String(Math.ceil(resta / 1000)) : "·");
  if (resta <= 0) return;
  // The seconds change on reaching a whole second; the warning, on dropping below 5000 ms.
  let espera = resta - (Math.ceil(resta / 1000) - 1) * 1000;
  if (resta >= 5000) espera = Math.min(espera, resta - 4999);
  pop.cuenta.reloj = setTimeout(tic, espera);
}

function celebrar(fichada) {
  pop.hecho = true;
  pop.datos = null;
  pararCuenta();
  app.innerHTML =
    '<div class="popup entra" role="status"><div class="hecho">' +
    '<svg viewBox="0 0 80 80" aria-hidden="true"><circle cx="40" cy="40" r="34"></circle>' +
    '<path d="M25 41l10 10 20-22"></path></svg>' +
    "<h2>¡Verurav hecho!</h2>" +
    "<p>" + esc(nombreDe(fichada)) + "</p>" +
    "</div></div>";
}

function cerrarPopup() {
  if (pop.solicitudId == null) return;
  const contenedor = $(".popup");
  // Already leaving: another Escape closes nothing more.
  if (contenedor && contenedor.classList.contains("sale")) return;
  if (contenedor) contenedor.classList.add("sale");
  const id = pop.solicitudId;
  setTimeout(() => {
    if (id === "demo") {
      // If a real request already ended the test, that one is shown, not hidden.
      if (est.demo) {
        est.demo = false;
        est.actual = null;
        ocultarPopup();
      } else {
        elegirActual();
      }
    } else {
      est.descartadas.add(id);
      est.actual = null;
      elegirActual();
    }
  }, 180);
}

function probarPopup() {
  if (est.actual && !est.demo) return;
  const ahora = Date.now();
  est.demo = true;
  est.actual = { id: "demo", empleada: { name: "Prueba", color_hex: "#5c4fe6" } };
  est.codigo = {
    pin: String(100000 + Math.floor(900000 * Math.random())),
    ventana: Math.floor(ahora / PERIODO_MS),
    cambia_en_ms: PERIODO_MS - (ahora % PERIODO_MS),
    recibido: ahora,
  };
  mostrarPopup();
  clearTimeout(est.timerDemo);
  est.timerDemo = setTimeout(() => {
    if (!est.demo) return;
    est.demo = false;
    est.actual = null;
    ocultarPopup();
  }, 10000);
}

function colorValido(color) {
  return typeof color === "string" && /^#[0-9a-fA-F]{6}$/.test(color) ? color : "#5c4fe6";
}

function iniciales(nombre) {
  const texto = nombre == null || nombre === "" ? "?" : String(nombre);
  return texto
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((palabra) => palabra.charAt(0))
    .join("")
    .toUpperCase();
}

function iniciarPopup() {
  document.body.classList.add("es-popup");
  document.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape") cerrarPopup();
  });
  emitir("popup:listo").catch(() => {});
}

// ---------------------------------------------------------------------------------------------
// The page's role
// ---------------------------------------------------------------------------------------------

if (ES_POPUP) iniciarPopup();
else iniciarPrincipal();
