"use strict";
// The page's test bench: the real ui/app.js inside jsdom, with a fake bridge, a fake service
// behind `__puente.pedir`, a controllable clock and requestAnimationFrame by hand.

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { JSDOM } = require("jsdom");

const RAIZ = path.join(__dirname, "..", "..");
const ORIGEN = "https://servicio.prueba";
const BASE = ORIGEN + "/api/fichaje/pantalla";
const HTML = fs.readFileSync(path.join(RAIZ, "ui", "index.html"), "utf8");
const SCRIPT = fs.readFileSync(path.join(RAIZ, "ui", "app.js"), "utf8").replace("@ORIGEN_SERVICIO@", ORIGEN);

const asentar = () => new Promise((listo) => setImmediate(listo));

// Wall clock and timers under the test's control.
function crearReloj(inicio) {
  const reloj = { ahora: inicio, temporizadores: [], siguienteId: 1 };
  reloj.setTimeout = (fn, ms) => {
    const id = reloj.siguienteId++;
    reloj.temporizadores.push({ id, vence: reloj.ahora + Math.max(0, Number(ms) || 0), fn });
    return id;
  };
  reloj.clearTimeout = (id) => {
    reloj.temporizadores = reloj.temporizadores.filter((t) => t.id !== id);
  };
  // What is left of each pending timer, in order of expiry.
  reloj.pendientes = () => reloj.temporizadores.map((t) => t.vence - reloj.ahora).sort((a, b) => a - b);
  reloj.avanzar = async (ms) => {
    const destino = reloj.ahora + ms;
    await asentar();
    for (;;) {
      const proximos = reloj.temporizadores.filter((t) => t.vence <= destino).sort((a, b) => a.vence - b.vence || a.id - b.id);
      if (proximos.length === 0) break;
      const t = proximos[0];
      reloj.temporizadores = reloj.temporizadores.filter((x) => x !== t);
      reloj.ahora = t.vence;
      t.fn();
      await asentar();
    }
    reloj.ahora = destino;
    await asentar();
  };
  return reloj;
}

// Web Animations (`elemento.animate`), which jsdom lacks: kept and evaluated as the engine would,
// on the test's clock, to know what they draw at each moment. They understand what the page uses:
// keyframes with `offset`, `linear` and `steps(n, jump-end)` easings, `delay`, `duration`, `fill`,
// `pause` and `cancel`.
function instalarAnimaciones(window, reloj) {
  const vivas = [];
  window.Element.prototype.animate = function (fotogramas, opciones) {
    const o = typeof opciones === "number" ? { duration: opciones } : opciones || {};
    const a = {
      elemento: this,
      fotogramas: fotogramas.map((f, i) => Object.assign({ offset: i / Math.max(1, fotogramas.length - 1) }, f)),
      inicio: reloj.ahora,
      delay: o.delay || 0,
      duration: o.duration || 0,
      fill: o.fill || "none",
      parada: null,
      cancel() {
        const i = vivas.indexOf(a);
        if (i >= 0) vivas.splice(i, 1);
      },
      pause() {
        if (a.parada === null) a.parada = reloj.ahora;
      },
    };
    vivas.push(a);
    return a;
  };
  return vivas;
}

function acelerar(curva, x) {
  const m = /^steps\((\d+)(?:,\s*(jump-end|end))?\)$/.exec(curva || "linear");
  if (!m) return x;
  const n = Number(m[1]);
  return Math.floor(x * n) / n;
}

// What animation `a` gives the property at instant `t`, or undefined when it gives nothing.
function valorAnimado(a, propiedad, t) {
  const local = (a.parada === null ? t : a.parada) - a.inicio - a.delay;
  let avance;
  if (local < 0) {
    if (a.fill !== "backwards" && a.fill !== "both") return undefined;
    avance = 0;
  } else if (local >= a.duration) {
    if (a.fill !== "forwards" && a.fill !== "both") return undefined;
    avance = 1;
  } else {
    avance = local / a.duration;
  }
  const f = a.fotogramas.filter((x) => propiedad in x);
  let i = f.length - 2;
  while (i > 0 && f[i].offset > avance) i--;
  const [desde, hasta] = [f[i], f[i + 1]];
  const tramo = hasta.offset - desde.offset;
  const x = tramo > 0 ? acelerar(desde.easing, Math.min(1, (avance - desde.offset) / tramo)) : 1;
  const v0 = parseFloat(desde[propiedad]);
  return v0 + (parseFloat(hasta[propiedad]) - v0) * x;
}

// The service: each request stays pending until the test answers it, except the routes with an
// automatic answer.
const cuerpoLento = Symbol("cuerpo lento");

function crearServicio(window) {
  const servicio = { peticiones: [], auto: {} };

  // The body comes with the answer or, with `cuerpoLento`, when the test releases it; as in fetch,
  // aborting the request also cuts the body's reading.
  function respuesta(status, cuerpo, p) {
    let leer;
    if (cuerpo === cuerpoLento) {
      leer = new Promise((soltar, cortar) => {
        p.soltarCuerpo = (c) => soltar(typeof c === "string" ? c : JSON.stringify(c));
        p.cortarCuerpo = () => cortar(new window.TypeError("network error"));
      });
    } else {
      leer = Promise.resolve(cuerpo === undefined ? "" : typeof cuerpo === "string" ? cuerpo : JSON.stringify(cuerpo));
    }
    const text = () => leer;
    return { ok: status >= 200 && status <= 299, status, text, json: () => text().then(JSON.parse) };
  }

  servicio.pedir = (url, opciones) => {
    const u = new URL(url);
    const p = {
      url,
      ruta: u.pathname.slice("/api/fichaje/pantalla".length),
      query: u.search,
      method: opciones.method,
      headers: Object.assign({}, opciones.headers),
      tieneCuerpo: "body" in opciones,
      body: opciones.body,
      signal: opciones.signal,
      enviada: window.Date.now(),
      abortada: false,
      atendida: false,
    };
    const promesa = new Promise((resolver, rechazar) => {
      p.responder = (status, cuerpo) => {
        p.atendida = true;
        resolver(respuesta(status, cuerpo, p));
      };
      p.fallar = () => {
        p.atendida = true;
        rechazar(new window.TypeError("Failed to fetch"));
      };
      if (opciones.signal) {
        opciones.signal.addEventListener("abort", () => {
          p.abortada = true;
          if (!p.atendida) p.fallar();
          else if (p.cortarCuerpo) p.cortarCuerpo();
        });
      }
    });
    servicio.peticiones.push(p);
    const auto = servicio.auto[p.ruta];
    if (auto) {
      const r = typeof auto === "function" ? auto(p) : auto;
      if (r) p.responder(r.status, r.cuerpo);
    }
    return promesa;
  };

  servicio.de = (ruta) => servicio.peticiones.filter((p) => p.ruta === ruta);
  servicio.abiertas = (ruta) => servicio.de(ruta).filter((p) => !p.atendida);
  servicio.ultima = (ruta) => {
    const lista = servicio.abiertas(ruta);
    if (lista.length === 0) throw new Error("no hay ninguna petición abierta a " + ruta);
    return lista[lista.length - 1];
  };
  return servicio;
}

function crearPuente({ etiqueta, token, servicio, sinPedir }) {
  const puente = {
    llamadas: [],
    manejadores: {},
    emitidos: [],
    // By command: what each command answers (a value, or a function that returns one or throws a text).
    respuestas: {
      leer_token: () => token,
      guardar_token: () => null,
      mostrar_popup: () => null,
      ocultar_popup: () => null,
      mostrar_principal: () => null,
    },
    invocar(nombre, args) {
      puente.llamadas.push({ nombre, args: JSON.parse(JSON.stringify(args)) });
      const r = puente.respuestas[nombre];
      return new Promise((resolver, rechazar) => {
        if (!r) return rechazar("Command " + nombre + " not found");
        try {
          Promise.resolve(r(args)).then(resolver, rechazar);
        } catch (texto) {
          rechazar(texto);
        }
      });
    },
    emitir(evento, payload) {
      puente.emitidos.push({ evento, payload });
      return Promise.resolve();
    },
    escuchar(evento, manejador) {
      (puente.manejadores[evento] = puente.manejadores[evento] || []).push(manejador);
      return Promise.resolve(() => {});
    },
    entregar(evento, payload) {
      for (const m of puente.manejadores[evento] || []) m({ event: evento, payload });
    },
    ordenes: (nombre) => puente.llamadas.filter((l) => l.nombre === nombre),
  };
  if (etiqueta !== undefined) puente.etiqueta = etiqueta;
  if (!sinPedir) puente.pedir = (url, opciones) => servicio.pedir(url, opciones);
  return puente;
}

// Creates the page with the real script. Options: token (what "leer_token" gives), etiqueta ("main"
// by default), almacen (key → text object in localStorage), sinPuente, sinPedir, antes(window).
async function crearPagina(opciones = {}) {
  const dom = new JSDOM(HTML, { url: "https://didurodo.local/index.html", runScripts: "outside-only", pretendToBeVisual: false });
  const window = dom.window;
  const reloj = crearReloj(opciones.inicio !== undefined ? opciones.inicio : 1_700_000_000_000);
  window.setTimeout = reloj.setTimeout;
  window.clearTimeout = reloj.clearTimeout;
  window.Date.now = () => reloj.ahora;

  const cuadros = [];
  window.requestAnimationFrame = (fn) => {
    cuadros.push(fn);
    return cuadros.length;
  };

  const animaciones = instalarAnimaciones(window, reloj);
  const servicio = crearServicio(window);
  const puente = crearPuente({
    etiqueta: opciones.etiqueta === undefined ? "main" : opciones.etiqueta,
    token: opciones.token === undefined ? null : opciones.token,
    servicio,
    sinPedir: opciones.sinPedir,
  });
  if (!opciones.sinPuente) window.__puente = puente;
  window.fetch = (url, op) => servicio.pedir(url, op);

  for (const [clave, valor] of Object.entries(opciones.almacen || {})) window.localStorage.setItem(clave, valor);
  if (opciones.antes) opciones.antes(window);

  const contexto = dom.getInternalVMContext();
  new vm.Script(SCRIPT, { filename: "app.js" }).runInContext(contexto);
  await asentar();

  const pagina = {
    dom,
    window,
    document: window.document,
    reloj,
    servicio,
    puente,
    cuadros,
    asentar,
    // Evaluates an expression in the script's global scope (it sees `est`, `pop`, `api`…).
    ev: (codigo) => new vm.Script(codigo).runInContext(contexto),
    get est() {
      return pagina.ev("est");
    },
    $: (selector) => window.document.querySelector(selector),
    texto: (selector) => {
      const e = window.document.querySelector(selector);
      return e ? e.textContent : null;
    },
    // The value of a drawing property of `elemento` as it shows now: that of its last animation in
    // effect, else that of its style, else that of its attribute (`atributo`).
    dibujado: (elemento, propiedad, atributo) => {
      for (const a of [...animaciones].reverse()) {
        if (a.elemento !== elemento) continue;
        const v = valorAnimado(a, propiedad, reloj.ahora);
        if (v !== undefined) return v;
      }
      if (elemento.style[propiedad]) return parseFloat(elemento.style[propiedad]);
      return parseFloat(elemento.getAttribute(atributo));
    },
    // Runs the next animation frame.
    cuadro: () => {
      const lista = cuadros.splice(0);
      for (const fn of lista) fn(reloj.ahora);
    },
    pulsar: async (selector) => {
      window.document.querySelector(selector).click();
      await asentar();
    },
    tecla: async (key) => {
      window.document.dispatchEvent(new window.KeyboardEvent("keydown", { key }));
      await asentar();
    },
    // The last open request to `ruta`. If it has not gone out yet (at least a second passes between
    // two long polls), the clock moves on until it does, a second at most.
    abierta: async (ruta) => {
      let avanzado = 0;
      while (servicio.abiertas(ruta).length === 0) {
        const siguiente = reloj.pendientes()[0];
        if (siguiente === undefined || avanzado + siguiente > 1000) break;
        avanzado += siguiente;
        await reloj.avanzar(siguiente);
      }
      return servicio.ultima(ruta);
    },
    // Answers the last open request to `ruta` and lets the page settle.
    responder: async (ruta, status, cuerpo) => {
      (await pagina.abierta(ruta)).responder(status, cuerpo);
      await asentar();
      await asentar();
    },
    esperaResponde: (cuerpo, status = 200) => pagina.responder("/espera", status, cuerpo),
    escribir: async (texto) => {
      const campo = window.document.getElementById("codigo");
      campo.value = texto;
      campo.dispatchEvent(new window.Event("input", { bubbles: true }));
      await asentar();
    },
    enviarFormulario: async () => {
      const form = window.document.getElementById("form-enlace");
      form.dispatchEvent(new window.Event("submit", { bubbles: true, cancelable: true }));
      await asentar();
    },
  };
  return pagina;
}

// A linked page with the start-up requests already answered: long poll open, heartbeat done.
async function paginaEnlazada(opciones = {}) {
  const pagina = await crearPagina(Object.assign({ token: "tok-1" }, opciones));
  pagina.servicio.auto["/latido"] = { status: 200, cuerpo: { org: { name: "Orvane" }, local: { name: "Centro" }, pantalla: { name: "Caja" }, codigo_pc_activo: true } };
  await pagina.responder("/latido", 200, { org: { name: "Orvane" }, local: { name: "Centro" }, pantalla: { name: "Caja" }, codigo_pc_activo: true });
  return pagina;
}

function solicitud(id, nombre, color) {
  return { id, empleada: { name: nombre, color_hex: color || "#123abc" } };
}

module.exports = { crearPagina, paginaEnlazada, solicitud, asentar, cuerpoLento, ORIGEN, BASE, SCRIPT };
