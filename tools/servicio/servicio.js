#!/usr/bin/env node
// Local stand-in of Orvane's screen service, for tests and for trying the program by hand.
//
//   node tools/servicio/servicio.js --cert F --key F [--puerto 47443] [--control 47444]
//                                   [--registro FILE]
//
// HTTPS on loopback serves the five endpoints under /api/fichaje/pantalla and checks what the
// program sends; plain HTTP on 127.0.0.1:<control> lets a test or a person play the owner and
// the employees (see ayuda() below). A port of 0 takes a free one; the banner names it.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');

const VERSION = '0.1.0';
const BASE = '/api/fichaje/pantalla';
const PERIODO_MS = 30000;
const CADUCIDAD_ENLACE_MS = 15 * 60 * 1000;
const ESPERA_MAX_MS = 25000; // a held long poll answers well before the page's 40 s time-out
const FICHADA_VIGENTE_MS = 60000;
const CUERPO_MAX = 64 * 1024;
const REGISTRO_MAX = 10000;
const NO_ENLAZADO = 'Este ordenador ya no está enlazado';
const ENDPOINTS = {
  enlazar: 'POST',
  latido: 'POST',
  espera: 'GET',
  codigo: 'GET',
  desenlazar: 'POST',
};
const COLORES = ['#5c4fe6', '#e65c4f', '#2f9e6b', '#d9822b', '#2b7bd9', '#b04fe6'];
const TEXTOS_FORZADOS = {
  401: NO_ENLAZADO,
  404: 'La solicitud ya no existe',
  500: 'Error interno del servicio',
};

// ---- small helpers --------------------------------------------------------------------------

// A token never reaches a log, the console or the control surface whole.
function enmascarar(texto) {
  if (typeof texto !== 'string') return null;
  const bearer = /^(Bearer\s+)(.*)$/i.exec(texto);
  if (bearer) return bearer[1] + enmascarar(bearer[2]);
  return texto.length > 8 ? texto.slice(0, 4) + '…' : '…';
}

function letraAleatoria() {
  return String.fromCharCode(65 + crypto.randomInt(26));
}

function nuevoCodigoEnlace(ocupados) {
  for (;;) {
    let codigo = '';
    for (let i = 0; i < 4; i++) codigo += letraAleatoria();
    codigo += '-' + String(crypto.randomInt(10000)).padStart(4, '0');
    if (!ocupados.has(codigo)) return codigo;
  }
}

function entero(valor, min, max) {
  return Number.isInteger(valor) && valor >= min && valor <= max;
}

function dormir(ms) {
  return new Promise((resolver) => setTimeout(resolver, ms));
}

// Reads the whole body up to CUERPO_MAX; gives null when it was longer.
function leerCuerpo(req) {
  return new Promise((resolver, rechazar) => {
    const trozos = [];
    let largo = 0;
    let excedido = false;
    req.on('data', (trozo) => {
      largo += trozo.length;
      if (largo > CUERPO_MAX) excedido = true;
      else trozos.push(trozo);
    });
    req.on('end', () => resolver(excedido ? null : Buffer.concat(trozos)));
    req.on('error', rechazar);
  });
}

function responderJson(res, estado, cuerpo, cabeceras = {}) {
  const texto = JSON.stringify(cuerpo);
  res.writeHead(estado, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(texto),
    'Cache-Control': 'no-store',
    ...cabeceras,
  });
  res.end(texto);
}

// ---- the service's state --------------------------------------------------------------------

class Servicio {
  constructor({ registro } = {}) {
    this.archivoRegistro = registro || null;
    // Request ids are never reused, not even after a reset: a page keeps the ids it has
    // celebrated or hidden for its whole life and would ignore a new request under an old id.
    this.numeroSolicitud = 0;
    this.reiniciar();
  }

  reiniciar() {
    // Waiting long polls see the fresh state (and answer 401 for their forgotten tokens).
    const esperando = this.esperas ? [...this.esperas] : [];
    this.secreto = crypto.randomBytes(32);
    this.codigosEnlace = new Map(); // code -> expiry (ms)
    this.pantallas = new Map(); // token -> linked-screen record
    this.numeroPantalla = 0;
    this.solicitudes = []; // pending requests, in order of arrival
    this.fichadas = []; // {id, name, hasta}
    this.codigoPcActivo = true;
    this.fallos = { forzar: [], retrasar: [], cortar: [], cuerpo: [] };
    this.registro = [];
    this.esperas = new Set();
    this.org = { id: 'org-1', name: 'Panadería Lúa' };
    this.local = { id: 'local-1', name: 'Local de la Plaza Mayor' };
    for (const despertar of esperando) despertar();
  }

  emitirCodigoEnlace() {
    const ahora = Date.now();
    for (const [codigo, caduca] of this.codigosEnlace) {
      if (caduca <= ahora) this.codigosEnlace.delete(codigo);
    }
    const codigo = nuevoCodigoEnlace(this.codigosEnlace);
    this.codigosEnlace.set(codigo, ahora + CADUCIDAD_ENLACE_MS);
    return codigo;
  }

  // Wakes every held long poll so that it looks at the state again.
  cambio() {
    for (const despertar of [...this.esperas]) despertar();
  }

  fichadasVigentes() {
    const ahora = Date.now();
    this.fichadas = this.fichadas.filter((f) => f.hasta > ahora);
    return this.fichadas;
  }

  anotar(entrada) {
    this.registro.push(entrada);
    if (this.registro.length > REGISTRO_MAX) this.registro.splice(0, this.registro.length - REGISTRO_MAX);
    if (this.archivoRegistro) {
      try {
        fs.appendFileSync(this.archivoRegistro, JSON.stringify(entrada) + '\n');
      } catch (e) {
        console.error(`No se pudo escribir en el registro ${this.archivoRegistro}: ${e.message}`);
      }
    }
    const d = new Date(entrada.tiempo);
    const hora = d.toTimeString().slice(0, 8) + '.' + String(d.getMilliseconds()).padStart(3, '0');
    const estado = entrada.estado === null ? 'cortada' : entrada.estado;
    const linea = `${hora} ${entrada.metodo} ${entrada.ruta} -> ${estado}` +
      (entrada.error ? ` (${entrada.error})` : '');
    if (entrada.estado === 400) console.error(linea);
    else console.log(linea);
  }

  // Takes the first injected fault of a kind that matches the endpoint and counts it down.
  tomarFallo(tipo, endpoint) {
    const lista = this.fallos[tipo];
    const i = lista.findIndex((f) => f.endpoint === '*' || f.endpoint === endpoint);
    if (i < 0) return null;
    const fallo = lista[i];
    fallo.veces -= 1;
    if (fallo.veces <= 0) lista.splice(i, 1);
    return fallo;
  }

  pin(id, ventana) {
    const mac = crypto.createHmac('sha256', this.secreto).update(`${id}\n${ventana}`).digest();
    return String(mac.readUInt32BE(0) % 1000000).padStart(6, '0');
  }

  estado() {
    const ahora = Date.now();
    return {
      codigos_enlace: [...this.codigosEnlace]
        .filter(([, caduca]) => caduca > ahora)
        .map(([codigo, caduca]) => ({ codigo, caduca_en_s: Math.ceil((caduca - ahora) / 1000) })),
      pantallas: [...this.pantallas].map(([token, p]) => ({
        token: enmascarar(token),
        pantalla: p.pantalla,
        enlazada: new Date(p.enlazada).toISOString(),
        ultimo_latido: p.ultimoLatido ? new Date(p.ultimoLatido).toISOString() : null,
      })),
      org: this.org,
      local: this.local,
      solicitudes: this.solicitudes,
      fichadas: this.fichadasVigentes().map(({ id, name }) => ({ id, name })),
      codigo_pc_activo: this.codigoPcActivo,
      esperas_abiertas: this.esperas.size,
      fallos: this.fallos,
    };
  }
}

// ---- the HTTPS side: what the program talks to ----------------------------------------------

class ErrorPeticion extends Error {
  constructor(estado, mensaje) {
    super(mensaje);
    this.estado = estado;
  }
}

function cabeceraUnica(req, nombre) {
  const valor = req.headers[nombre];
  return valor === undefined ? null : valor;
}

// Everything the program must get right in every request; throws ErrorPeticion(400).
function comprobarPeticion(req, endpoint, cuerpo) {
  const version = cabeceraUnica(req, 'x-orvane-didurodo');
  if (version !== VERSION) {
    throw new ErrorPeticion(400, version === null
      ? 'Falta la cabecera X-Orvane-Didurodo'
      : `X-Orvane-Didurodo debe ser ${VERSION} (llegó ${JSON.stringify(version)})`);
  }
  const tipo = cabeceraUnica(req, 'content-type');
  let datos = null;
  if (ENDPOINTS[endpoint] === 'GET') {
    if (tipo !== null) throw new ErrorPeticion(400, 'Una petición GET no lleva Content-Type');
    if (cuerpo.length > 0 || req.headers['transfer-encoding'] !== undefined) {
      throw new ErrorPeticion(400, 'Una petición GET no lleva cuerpo');
    }
  } else {
    if (tipo === null || tipo.trim().toLowerCase() !== 'application/json') {
      throw new ErrorPeticion(400, `Content-Type debe ser application/json (llegó ${JSON.stringify(tipo)})`);
    }
    try {
      datos = JSON.parse(cuerpo.toString('utf8'));
    } catch {
      throw new ErrorPeticion(400, 'El cuerpo no es JSON');
    }
    if (datos === null || typeof datos !== 'object' || Array.isArray(datos)) {
      throw new ErrorPeticion(400, 'El cuerpo debe ser un objeto JSON');
    }
    if (endpoint !== 'enlazar' && Object.keys(datos).length > 0) {
      throw new ErrorPeticion(400, 'El cuerpo debe ser un objeto JSON vacío');
    }
  }
  const autorizacion = cabeceraUnica(req, 'authorization');
  let token = null;
  if (endpoint === 'enlazar') {
    if (autorizacion !== null) throw new ErrorPeticion(400, '/enlazar no lleva Authorization');
  } else {
    if (autorizacion === null) throw new ErrorPeticion(400, 'Falta la cabecera Authorization');
    const m = /^Bearer ([^\s]+)$/.exec(autorizacion);
    if (!m) throw new ErrorPeticion(400, 'Authorization debe ser "Bearer " seguido del token');
    token = m[1];
  }
  return { datos, token };
}

function pantallaDe(servicio, token) {
  const pantalla = servicio.pantallas.get(token);
  if (!pantalla) throw new ErrorPeticion(401, NO_ENLAZADO);
  return pantalla;
}

function respuestaEspera(servicio, pantalla) {
  const fichadas = servicio.fichadasVigentes().map(({ id, name }) => ({ id, name }));
  // Only clock-ins still reported need remembering; expired ones are never sent again.
  pantalla.fichadasVistas = new Set(fichadas.map((f) => f.id));
  return { solicitudes: servicio.solicitudes, fichadas };
}

// The long poll: held while the pending list equals `tengo` and no clock-in is new to this
// screen; answered with the current state after ESPERA_MAX_MS in any case.
function esperar(servicio, token, tengo, req, res) {
  return new Promise((resolver) => {
    let temporizador = null;
    let listo = false;
    const terminar = (resultado) => {
      if (listo) return;
      listo = true;
      clearTimeout(temporizador);
      servicio.esperas.delete(mirar);
      resolver(resultado);
    };
    const mirar = (porTiempo = false) => {
      const pantalla = servicio.pantallas.get(token);
      if (!pantalla) return terminar({ error: new ErrorPeticion(401, NO_ENLAZADO) });
      const ids = servicio.solicitudes.map((s) => String(s.id));
      const distinto = ids.length !== tengo.length || ids.some((id, i) => id !== tengo[i]);
      const nueva = servicio.fichadasVigentes().some((f) => !pantalla.fichadasVistas.has(f.id));
      if (porTiempo || distinto || nueva) terminar({ cuerpo: respuestaEspera(servicio, pantalla) });
    };
    // A page that gave up (time-out, unlinking, closed window) frees its slot.
    res.on('close', () => terminar({ abandonada: true }));
    servicio.esperas.add(mirar);
    temporizador = setTimeout(() => mirar(true), ESPERA_MAX_MS);
    mirar();
  });
}

async function atenderEndpoint(servicio, endpoint, datos, token, url, req, res) {
  switch (endpoint) {
    case 'enlazar': {
      const codigo = datos.codigo_enlace;
      if (typeof codigo !== 'string' || !/^[A-Z]{4}-\d{4}$/.test(codigo)) {
        throw new ErrorPeticion(400, 'codigo_enlace debe tener 4 letras mayúsculas, un guion y 4 números');
      }
      const caduca = servicio.codigosEnlace.get(codigo);
      if (caduca === undefined) throw new ErrorPeticion(404, 'Ese código de enlace no existe o ya se usó');
      servicio.codigosEnlace.delete(codigo);
      if (caduca <= Date.now()) throw new ErrorPeticion(404, 'Ese código de enlace ha caducado');
      const nuevoToken = crypto.randomBytes(32).toString('base64url');
      servicio.numeroPantalla += 1;
      const pantalla = { id: `pantalla-${servicio.numeroPantalla}`, name: `Ordenador ${servicio.numeroPantalla}` };
      servicio.pantallas.set(nuevoToken, {
        pantalla, enlazada: Date.now(), ultimoLatido: null, fichadasVistas: new Set(),
      });
      return { cuerpo: { token: nuevoToken, org: servicio.org, local: servicio.local, pantalla } };
    }
    case 'latido': {
      const pantalla = pantallaDe(servicio, token);
      pantalla.ultimoLatido = Date.now();
      return {
        cuerpo: {
          org: servicio.org,
          local: servicio.local,
          pantalla: pantalla.pantalla,
          codigo_pc_activo: servicio.codigoPcActivo,
        },
      };
    }
    case 'espera': {
      pantallaDe(servicio, token);
      const tengoTexto = url.searchParams.get('tengo');
      if (tengoTexto === null) throw new ErrorPeticion(400, 'Falta el parámetro tengo');
      const tengo = tengoTexto === '' ? [] : tengoTexto.split(',');
      const resultado = await esperar(servicio, token, tengo, req, res);
      if (resultado.error) throw resultado.error;
      return resultado;
    }
    case 'codigo': {
      pantallaDe(servicio, token);
      const id = url.searchParams.get('solicitud');
      if (id === null || id === '') throw new ErrorPeticion(400, 'Falta el parámetro solicitud');
      const solicitud = servicio.solicitudes.find((s) => String(s.id) === id);
      if (!solicitud) throw new ErrorPeticion(404, 'La solicitud ya no existe');
      const ahora = Date.now();
      const ventana = Math.floor(ahora / PERIODO_MS);
      const cambiaEnMs = (ventana + 1) * PERIODO_MS - ahora;
      const pin = servicio.pin(solicitud.id, ventana);
      return {
        cuerpo: {
          pin,
          ventana,
          cambia_en_ms: cambiaEnMs,
          caduca_en_s: Math.ceil(cambiaEnMs / 1000),
          payload_qr: `orvane://fichar?solicitud=${encodeURIComponent(solicitud.id)}&pin=${pin}`,
        },
      };
    }
    case 'desenlazar': {
      pantallaDe(servicio, token);
      servicio.pantallas.delete(token);
      servicio.cambio();
      return { cuerpo: {} };
    }
    default:
      throw new ErrorPeticion(404, 'Ruta desconocida');
  }
}

// ---- answers whose body misbehaves (an injected fault) --------------------------------------

const MODOS_CUERPO = ['atascar', 'gotear', 'basura', 'enorme'];
const ENORME_POR_DEFECTO = 100 * 1024 * 1024;
const BLOQUE_ENORME = Buffer.alloc(64 * 1024, 'x');

// Writes a 200 whose body is not what the endpoint would send whole and on time:
//   atascar  headers and the start of a body that never ends
//   gotear   the real body, in pieces spread over `ms`
//   basura   `texto` in place of the body
//   enorme   `bytes` of filler, with Content-Length or, with `trozado`, in chunks
// `fin(nota)` is called once, when the body is done or the screen closed the connection.
function enviarCuerpoAveriado(fallo, cuerpo, res, cabeceras, fin) {
  let cerrada = false;
  let terminado = false;
  const acabar = (nota) => {
    if (terminado) return;
    terminado = true;
    fin(nota);
  };
  res.on('close', () => {
    cerrada = true;
    acabar(`cuerpo ${fallo.modo}: la pantalla cerró la conexión`);
  });
  const tipo = { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store', ...cabeceras };
  const completo = (texto) => {
    res.writeHead(200, { ...tipo, 'Content-Length': Buffer.byteLength(texto) });
    return texto;
  };
  switch (fallo.modo) {
    case 'atascar':
      res.writeHead(200, tipo);
      res.write('{"solicitudes":[');
      return;
    case 'basura':
      res.end(completo(fallo.texto));
      return acabar(`cuerpo basura: ${JSON.stringify(fallo.texto.slice(0, 40))}`);
    case 'gotear': {
      const datos = Buffer.from(completo(JSON.stringify(cuerpo)));
      const piezas = Math.min(datos.length, 20);
      let i = 0;
      const siguiente = () => {
        if (cerrada) return;
        const desde = Math.floor((i * datos.length) / piezas);
        i += 1;
        const hasta = Math.floor((i * datos.length) / piezas);
        if (i < piezas) {
          res.write(datos.subarray(desde, hasta));
          setTimeout(siguiente, fallo.ms / piezas);
        } else {
          res.end(datos.subarray(desde, hasta));
          acabar(`cuerpo goteado en ${fallo.ms} ms`);
        }
      };
      return siguiente();
    }
    case 'enorme': {
      res.writeHead(200, fallo.trozado ? tipo : { ...tipo, 'Content-Length': fallo.bytes });
      let quedan = fallo.bytes;
      const escribir = () => {
        while (!cerrada && quedan > 0) {
          const bloque = BLOQUE_ENORME.subarray(0, Math.min(quedan, BLOQUE_ENORME.length));
          quedan -= bloque.length;
          if (quedan === 0) {
            res.end(bloque);
            return acabar(`cuerpo enorme de ${fallo.bytes} bytes`);
          }
          if (!res.write(bloque)) return res.once('drain', escribir);
        }
        return undefined;
      };
      return escribir();
    }
    default:
      throw new Error(`modo de cuerpo desconocido: ${fallo.modo}`);
  }
}

function cabecerasCors(req) {
  const origen = req.headers.origin;
  return origen === undefined ? {} : { 'Access-Control-Allow-Origin': origen, Vary: 'Origin' };
}

async function atenderServicio(servicio, req, res) {
  const inicio = Date.now();
  const entrada = {
    tiempo: new Date(inicio).toISOString(),
    metodo: req.method,
    ruta: req.url,
    cabeceras: {
      'x-orvane-didurodo': cabeceraUnica(req, 'x-orvane-didurodo'),
      'content-type': cabeceraUnica(req, 'content-type'),
      authorization: enmascarar(cabeceraUnica(req, 'authorization')),
    },
    estado: null,
  };
  const cors = cabecerasCors(req);
  const terminar = (estado, cuerpo, extra = {}) => {
    entrada.estado = estado;
    if (estado >= 400 && cuerpo && cuerpo.error) entrada.error = cuerpo.error;
    entrada.ms = Date.now() - inicio;
    servicio.anotar(entrada);
    if (cuerpo === undefined) {
      res.writeHead(estado, { ...cors, ...extra });
      res.end();
    } else {
      responderJson(res, estado, cuerpo, { ...cors, ...extra });
    }
  };

  let url;
  try {
    url = new URL(req.url, 'https://localhost');
  } catch {
    return terminar(400, { error: 'Ruta no válida' });
  }
  const endpoint = url.pathname.startsWith(BASE + '/') ? url.pathname.slice(BASE.length + 1) : null;
  if (endpoint === null || !Object.hasOwn(ENDPOINTS, endpoint)) {
    req.resume();
    return terminar(404, { error: 'Ruta desconocida' });
  }
  if (req.method === 'OPTIONS') {
    req.resume();
    return terminar(204, undefined, {
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
      'Access-Control-Allow-Headers': 'X-Orvane-Didurodo, Content-Type, Authorization',
      'Access-Control-Max-Age': '600',
    });
  }
  if (req.method !== ENDPOINTS[endpoint]) {
    req.resume();
    return terminar(405, { error: `${BASE}/${endpoint} solo admite ${ENDPOINTS[endpoint]}` },
      { Allow: `${ENDPOINTS[endpoint]}, OPTIONS` });
  }

  try {
    const cuerpo = await leerCuerpo(req);
    if (cuerpo === null) throw new ErrorPeticion(413, 'El cuerpo es demasiado grande');
    const { datos, token } = comprobarPeticion(req, endpoint, cuerpo);

    if (servicio.tomarFallo('cortar', endpoint)) {
      entrada.ms = Date.now() - inicio;
      entrada.error = 'conexión cortada a propósito';
      servicio.anotar(entrada);
      req.socket.destroy();
      return;
    }
    const retraso = servicio.tomarFallo('retrasar', endpoint);
    if (retraso) await dormir(retraso.ms);
    const forzado = servicio.tomarFallo('forzar', endpoint);
    if (forzado) {
      throw new ErrorPeticion(forzado.estado,
        forzado.error ?? TEXTOS_FORZADOS[forzado.estado] ?? `Error ${forzado.estado} forzado`);
    }

    const resultado = await atenderEndpoint(servicio, endpoint, datos, token, url, req, res);
    if (resultado.abandonada) {
      entrada.ms = Date.now() - inicio;
      entrada.error = 'la pantalla cerró la espera';
      servicio.anotar(entrada);
      return;
    }
    // Taken when the answer is ready, so that it also reaches a long poll already held.
    const averia = servicio.tomarFallo('cuerpo', endpoint);
    if (averia) {
      entrada.estado = 200;
      enviarCuerpoAveriado(averia, resultado.cuerpo, res, cors, (nota) => {
        entrada.ms = Date.now() - inicio;
        entrada.error = nota;
        servicio.anotar(entrada);
      });
      return;
    }
    terminar(200, resultado.cuerpo);
  } catch (e) {
    if (e instanceof ErrorPeticion) terminar(e.estado, { error: e.message });
    else {
      console.error(e);
      terminar(500, { error: 'Error interno del servicio' });
    }
  }
}

// ---- the control surface: plain HTTP on 127.0.0.1 -------------------------------------------

// Only local tools drive this port: a browser page (which always names its Origin on a POST,
// or a foreign Host after DNS rebinding) must not issue link codes or read the state.
function controlPermitido(req, puerto) {
  if (req.headers.origin !== undefined) return false;
  const host = req.headers.host;
  return host === `127.0.0.1:${puerto}` || host === `localhost:${puerto}`;
}

async function atenderControl(servicio, req, res) {
  if (!controlPermitido(req, req.socket.localPort)) {
    req.resume();
    return responderJson(res, 403, { error: 'El control solo admite órdenes locales (curl, pruebas)' });
  }
  let url;
  try {
    url = new URL(req.url, 'http://127.0.0.1');
  } catch {
    return responderJson(res, 400, { error: 'Ruta no válida' });
  }
  const cuerpo = await leerCuerpo(req);
  if (cuerpo === null) return responderJson(res, 413, { error: 'El cuerpo es demasiado grande' });
  let datos = {};
  if (cuerpo.length > 0) {
    try {
      datos = JSON.parse(cuerpo.toString('utf8'));
    } catch {
      return responderJson(res, 400, { error: 'El cuerpo no es JSON' });
    }
    if (datos === null || typeof datos !== 'object' || Array.isArray(datos)) {
      return responderJson(res, 400, { error: 'El cuerpo debe ser un objeto JSON' });
    }
  }
  const ruta = url.pathname.replace(/\/+$/, '');
  const partes = ruta.split('/').slice(1); // ['control', verbo, id?]
  const orden = `${req.method} /${partes.slice(0, 2).join('/')}`;
  let id = null;
  try {
    if (partes.length === 3) id = decodeURIComponent(partes[2]);
  } catch {
    return responderJson(res, 400, { error: 'Id no válido' });
  }
  const mal = (texto) => responderJson(res, 400, { error: texto });
  const validarFallo = (conEstado) => {
    const endpoint = datos.endpoint;
    if (endpoint !== '*' && !Object.hasOwn(ENDPOINTS, endpoint)) {
      return `endpoint debe ser uno de ${Object.keys(ENDPOINTS).join(', ')} o "*"`;
    }
    if (datos.veces !== undefined && !entero(datos.veces, 1, 1000000)) return 'veces debe ser un entero positivo';
    if (conEstado && !entero(datos.estado, 400, 599)) return 'estado debe ser un código HTTP de error (400 a 599)';
    if (conEstado && datos.error !== undefined && typeof datos.error !== 'string') return 'error debe ser un texto';
    return null;
  };

  if (partes[0] !== 'control' || (id !== null && partes.length !== 3) || partes.length > 3) {
    return responderJson(res, 404, { error: 'Orden desconocida' });
  }
  switch (id === null ? orden : `${orden}/:id`) {
    case 'POST /control/codigo-enlace':
      return responderJson(res, 200, { codigo: servicio.emitirCodigoEnlace() });
    case 'POST /control/solicitud': {
      if (datos.name !== undefined && typeof datos.name !== 'string') return mal('name debe ser un texto');
      if (datos.color_hex !== undefined && typeof datos.color_hex !== 'string') return mal('color_hex debe ser un texto');
      servicio.numeroSolicitud += 1;
      const nuevo = `s${servicio.numeroSolicitud}`;
      const empleada = {};
      if (datos.name !== undefined) empleada.name = datos.name;
      empleada.color_hex = datos.color_hex ?? COLORES[(servicio.numeroSolicitud - 1) % COLORES.length];
      servicio.solicitudes.push({ id: nuevo, empleada });
      servicio.cambio();
      return responderJson(res, 200, { id: nuevo });
    }
    case 'DELETE /control/solicitud/:id': {
      const i = servicio.solicitudes.findIndex((s) => s.id === id);
      if (i < 0) return responderJson(res, 404, { error: `No hay ninguna solicitud ${id}` });
      servicio.solicitudes.splice(i, 1);
      servicio.cambio();
      return responderJson(res, 200, { ok: true });
    }
    case 'POST /control/fichar/:id': {
      const i = servicio.solicitudes.findIndex((s) => s.id === id);
      if (i < 0) return responderJson(res, 404, { error: `No hay ninguna solicitud ${id}` });
      const [solicitud] = servicio.solicitudes.splice(i, 1);
      servicio.fichadas.push({ id, name: solicitud.empleada.name, hasta: Date.now() + FICHADA_VIGENTE_MS });
      servicio.cambio();
      return responderJson(res, 200, { ok: true });
    }
    case 'POST /control/codigo-pc':
      if (typeof datos.activo !== 'boolean') return mal('activo debe ser true o false');
      servicio.codigoPcActivo = datos.activo;
      return responderJson(res, 200, { activo: servicio.codigoPcActivo });
    case 'POST /control/forzar': {
      const error = validarFallo(true);
      if (error) return mal(error);
      const fallo = { endpoint: datos.endpoint, estado: datos.estado, veces: datos.veces ?? 1 };
      if (datos.error !== undefined) fallo.error = datos.error;
      servicio.fallos.forzar.push(fallo);
      return responderJson(res, 200, { ok: true });
    }
    case 'POST /control/retrasar': {
      const error = validarFallo(false) ?? (entero(datos.ms, 0, 600000) ? null : 'ms debe ser un entero de 0 a 600000');
      if (error) return mal(error);
      servicio.fallos.retrasar.push({ endpoint: datos.endpoint, ms: datos.ms, veces: datos.veces ?? 1 });
      return responderJson(res, 200, { ok: true });
    }
    case 'POST /control/cortar': {
      const error = validarFallo(false);
      if (error) return mal(error);
      servicio.fallos.cortar.push({ endpoint: datos.endpoint, veces: datos.veces ?? 1 });
      return responderJson(res, 200, { ok: true });
    }
    case 'POST /control/cuerpo': {
      const { modo } = datos;
      let error = validarFallo(false);
      if (!error && !MODOS_CUERPO.includes(modo)) error = `modo debe ser uno de ${MODOS_CUERPO.join(', ')}`;
      if (!error && modo === 'gotear' && !entero(datos.ms, 0, 600000)) error = 'ms debe ser un entero de 0 a 600000';
      if (!error && modo === 'basura' && typeof datos.texto !== 'string') error = 'texto debe ser un texto';
      if (!error && modo === 'enorme' && datos.bytes !== undefined && !entero(datos.bytes, 1, 2 ** 40)) {
        error = 'bytes debe ser un entero positivo';
      }
      if (error) return mal(error);
      const fallo = { endpoint: datos.endpoint, modo, veces: datos.veces ?? 1 };
      if (modo === 'gotear') fallo.ms = datos.ms;
      if (modo === 'basura') fallo.texto = datos.texto;
      if (modo === 'enorme') Object.assign(fallo, { bytes: datos.bytes ?? ENORME_POR_DEFECTO, trozado: datos.trozado === true });
      servicio.fallos.cuerpo.push(fallo);
      return responderJson(res, 200, { ok: true });
    }
    case 'GET /control/estado':
      return responderJson(res, 200, servicio.estado());
    case 'GET /control/registro':
      return responderJson(res, 200, servicio.registro);
    case 'POST /control/reiniciar':
      servicio.reiniciar();
      return responderJson(res, 200, { codigo: servicio.emitirCodigoEnlace() });
    default:
      return responderJson(res, 404, { error: 'Orden desconocida' });
  }
}

// ---- start ----------------------------------------------------------------------------------

function leerArgumentos(argv) {
  const opciones = { puerto: 47443, control: 47444, cert: null, key: null, registro: null };
  for (let i = 0; i < argv.length; i++) {
    const nombre = argv[i];
    const valor = argv[i + 1];
    if (!['--cert', '--key', '--puerto', '--control', '--registro'].includes(nombre) || valor === undefined) {
      throw new Error(`argumento no válido: ${nombre}`);
    }
    i += 1;
    const clave = nombre.slice(2);
    if (clave === 'puerto' || clave === 'control') {
      const n = Number(valor);
      if (!entero(n, 0, 65535)) throw new Error(`${nombre} debe ser un puerto (0 a 65535)`);
      opciones[clave] = n;
    } else {
      opciones[clave] = valor;
    }
  }
  if (!opciones.cert || !opciones.key) throw new Error('faltan --cert y --key');
  return opciones;
}

function escuchar(servidor, puerto, host) {
  return new Promise((resolver, rechazar) => {
    servidor.once('error', rechazar);
    servidor.listen(puerto, host, () => {
      servidor.off('error', rechazar);
      resolver(servidor.address().port);
    });
  });
}

function ayuda(puerto, control, codigo) {
  const c = `http://127.0.0.1:${control}/control`;
  return [
    `Servicio local de Orvane en https://localhost:${puerto}${BASE}`,
    `Control en ${c}`,
    '',
    `Código de enlace: ${codigo} (caduca a los 15 minutos; otro: curl -X POST ${c}/codigo-enlace)`,
    '',
    'Para que una empleada pida un código (devuelve el id de la solicitud):',
    `  curl -X POST ${c}/solicitud -d '{"name":"Ana María"}'`,
    'Para dar por hecho su fichaje (s1: el id que devolvió la orden anterior):',
    `  curl -X POST ${c}/fichar/s1`,
    'Para que la solicitud desaparezca sin fichar:',
    `  curl -X DELETE ${c}/solicitud/s1`,
    'Para apagar o encender «Código del ordenador»:',
    `  curl -X POST ${c}/codigo-pc -d '{"activo":false}'`,
    `Estado: curl ${c}/estado    Registro: curl ${c}/registro`,
    '',
  ].join('\n');
}

async function principal() {
  let opciones;
  try {
    opciones = leerArgumentos(process.argv.slice(2));
  } catch (e) {
    console.error(`servicio: ${e.message}`);
    console.error('uso: node servicio.js --cert F --key F [--puerto 47443] [--control 47444] [--registro FILE]');
    process.exit(2);
  }
  let tls;
  try {
    tls = { cert: fs.readFileSync(opciones.cert), key: fs.readFileSync(opciones.key) };
  } catch (e) {
    console.error(`servicio: no se pudo leer el certificado: ${e.message}`);
    process.exit(2);
  }

  const servicio = new Servicio({ registro: opciones.registro });
  const alServicio = (req, res) => {
    atenderServicio(servicio, req, res).catch((e) => {
      console.error(e);
      res.destroy();
    });
  };
  const alControl = (req, res) => {
    atenderControl(servicio, req, res).catch((e) => {
      console.error(e);
      res.destroy();
    });
  };

  const principalHttps = https.createServer(tls, alServicio);
  const puerto = await escuchar(principalHttps, opciones.puerto, '127.0.0.1');
  // "localhost" may resolve to ::1 first; serve there too where the machine has IPv6.
  const seisHttps = https.createServer(tls, alServicio);
  await escuchar(seisHttps, puerto, '::1').catch(() => null);
  const control = http.createServer(alControl);
  const puertoControl = await escuchar(control, opciones.control, '127.0.0.1');

  const codigo = servicio.emitirCodigoEnlace();
  process.stdout.write(ayuda(puerto, puertoControl, codigo) + '\n');

  const parar = () => process.exit(0);
  process.on('SIGINT', parar);
  process.on('SIGTERM', parar);
}

if (require.main === module) {
  principal().catch((e) => {
    console.error(`servicio: ${e.message}`);
    process.exit(1);
  });
}
