// What the screen may show and when, judged from the stand-in's log (what the program was told
// and when) and from the soak's own record of the requests (when each came and went):
// - a code the page received must bring the window up within 5 s;
// - a PIN on screen must be one the service gave for a request the page may still show;
// - the first request in line must get its PIN on screen at all.
'use strict';

const fs = require('node:fs');
const { muestraPin } = require('../../tests/e2e/entorno');

const PERIODO_MS = 30000;
const VENTANA_A_TIEMPO_MS = 5000;
// Answers slower than these may have come after the page gave up (15 s for a code, 40 s for a
// long poll): the page is not judged by them.
const LIMITE_CODIGO_MS = 12000;
const LIMITE_ESPERA_MS = 35000;
// What the page still shows from before, once it has been told otherwise.
const GRACIA_MS = 5000;
// The longest a page may go without hearing of a change while the stand-in fails on purpose
// (back-off of the long poll, a held code answer and its retry).
const SIN_NOTICIAS_MS = 60000;
const PRIMERA_SIN_PIN_MS = 90000;

const rutaDe = (ruta) => ruta.split('?')[0].replace('/api/fichaje/pantalla', '');

// Reads the stand-in's log as it grows, one JSON line per answered request.
class Registro {
  constructor(archivo) {
    this.archivo = archivo;
    this.posicion = 0;
    this.resto = '';
  }

  nuevas() {
    let fd;
    try {
      fd = fs.openSync(this.archivo, 'r');
    } catch {
      return [];
    }
    try {
      const bloque = Buffer.alloc(1 << 16);
      let n;
      while ((n = fs.readSync(fd, bloque, 0, bloque.length, this.posicion)) > 0) {
        this.posicion += n;
        this.resto += bloque.subarray(0, n).toString('utf8');
      }
    } finally {
      fs.closeSync(fd);
    }
    const lineas = this.resto.split('\n');
    this.resto = lineas.pop();
    return lineas.filter(Boolean).map((l) => JSON.parse(l));
  }
}

class Juez {
  // `pinDe(id, ventana)` gives the service's PIN; `fallar(texto)` ends the run.
  constructor({ registro, observador, pinDe, fallar }) {
    this.registro = new Registro(registro);
    this.observador = observador;
    this.pinDe = pinDe;
    this.fallar = fallar;
    this.solicitudes = new Map(); // id -> {id, creada, quitadaDesde, quitada, vista}
    this.codigos = new Map(); // id -> [{t, ventanas}] codes the page received, oldest first
    this.esperas = []; // times of long-poll answers the page received
    this.pines = new Map();
    this.comprobadas = 0;
    this.pendientes = new Set();
  }

  // `desde`: when it was asked for; `hasta`: when the stand-in said it was there.
  nueva(id, desde, hasta) {
    this.solicitudes.set(id, { id, creadaDesde: desde, creada: hasta, quitadaDesde: null, quitada: null, vista: null });
  }

  // `desde`: when it was asked for; `hasta`: when the stand-in said it was done.
  quitada(id, desde, hasta) {
    const s = this.solicitudes.get(id);
    s.quitadaDesde = desde;
    s.quitada = hasta;
  }

  // In the stand-in's order, the order of its ids.
  pendientesEnOrden() {
    const numero = (s) => Number(s.id.replace(/^\D+/, ''));
    return [...this.solicitudes.values()].filter((s) => s.quitada === null).sort((a, b) => numero(a) - numero(b));
  }

  leerRegistro() {
    for (const e of this.registro.nuevas()) {
      if (e.estado !== 200) continue;
      const fin = Date.parse(e.tiempo) + e.ms;
      const ruta = rutaDe(e.ruta);
      if (ruta === '/espera' && e.ms < LIMITE_ESPERA_MS) this.esperas.push(fin);
      if (ruta !== '/codigo' || e.ms >= LIMITE_CODIGO_MS) continue;
      // The page may fetch a request's code before the soak has heard back from the stand-in
      // that it made the request: its id may be unknown here yet.
      const id = new URL(e.ruta, 'https://x').searchParams.get('solicitud');
      // The stand-in takes the period once the answer is due; either end of it may name it.
      const ventanas = new Set([Math.floor(Date.parse(e.tiempo) / PERIODO_MS), Math.floor(fin / PERIODO_MS)]);
      if (!this.codigos.has(id)) this.codigos.set(id, []);
      this.codigos.get(id).push({ t: fin, ventanas });
      this.vigilarVentana(id, fin);
    }
  }

  // A code reached the page at `t`: unless the request went away meanwhile, the window is up
  // within 5 s. Judged once every map and unmap up to then has been heard.
  vigilarVentana(id, t) {
    const plazo = t + VENTANA_A_TIEMPO_MS;
    const comprobar = (async () => {
      const falta = plazo - Date.now();
      if (falta > 0) await new Promise((r) => setTimeout(r, falta));
      await this.observador.sincronizar();
      const s = this.solicitudes.get(id);
      if (!s || (s.quitadaDesde !== null && s.quitadaDesde <= plazo)) return;
      this.comprobadas += 1;
      if (!this.observador.mapeadaEntre(t, plazo)) {
        this.fallar(`la ventana no salió en ${VENTANA_A_TIEMPO_MS / 1000} s tras llegar a la página el código de ` +
          `${id} (respondido a las ${hora(t)})`);
      }
    })().catch((e) => this.fallar(`no se pudo comprobar la ventana de ${id}: ${e.message}`));
    this.pendientes.add(comprobar);
    comprobar.finally(() => this.pendientes.delete(comprobar));
  }

  // How many codes have reached the page so far.
  codigosRecibidos() {
    let n = 0;
    for (const lista of this.codigos.values()) n += lista.length;
    return n;
  }

  // Until every window check already due has been judged.
  async terminarComprobaciones() {
    while (this.pendientes.size) await Promise.all([...this.pendientes]);
  }

  async pin(id, ventana) {
    const clave = `${id}\n${ventana}`;
    if (!this.pines.has(clave)) this.pines.set(clave, await this.pinDe(id, ventana));
    return this.pines.get(clave);
  }

  // Until when the page may still show the code of `s` for period `ventana`.
  vigenteHasta(s, ventana) {
    let hasta = (ventana + 1) * PERIODO_MS + SIN_NOTICIAS_MS;
    const siguiente = (this.codigos.get(s.id) || []).find((c) => Math.min(...c.ventanas) > ventana);
    if (siguiente) hasta = Math.min(hasta, siguiente.t + GRACIA_MS);
    if (s.quitada !== null) {
      hasta = Math.min(hasta, s.quitada + SIN_NOTICIAS_MS);
      const enterada = this.esperas.find((t) => t > s.quitada);
      if (enterada !== undefined) {
        // Told it is gone, the page hides the view when no request is left; otherwise the view
        // keeps this code until the next request's code arrives.
        const quedan = [...this.solicitudes.values()].some((o) => o !== s && o.creadaDesde <= enterada &&
          (o.quitada === null || o.quitada > enterada));
        let relevo = enterada;
        if (quedan) {
          const otros = [...this.codigos].filter(([id]) => id !== s.id).flatMap(([, cs]) => cs);
          relevo = Math.min(...otros.filter((c) => c.t > enterada).map((c) => c.t));
        }
        hasta = Math.min(hasta, relevo + GRACIA_MS);
      }
    }
    return hasta;
  }

  // The PINs the screen may show at some moment of [desde, hasta]: {id, ventana, pin}.
  async legitimos(desde, hasta) {
    this.leerRegistro();
    const r = [];
    for (const [id, codigos] of this.codigos) {
      const s = this.solicitudes.get(id);
      if (!s) continue;
      const ventanas = new Set();
      for (const c of codigos) if (c.t <= hasta) for (const v of c.ventanas) ventanas.add(v);
      for (const ventana of ventanas) {
        if (this.vigenteHasta(s, ventana) >= desde) r.push({ id, ventana, pin: await this.pin(id, ventana) });
      }
    }
    return r;
  }

  // A reading of the PIN tiles taken in [desde, hasta]: the legitimate PIN it shows, or null.
  async juzgarPin(leido, desde, hasta) {
    const validos = await this.legitimos(desde, hasta);
    const acierto = validos.find((v) => muestraPin(leido, v.pin)) || null;
    if (acierto) {
      const s = this.solicitudes.get(acierto.id);
      if (s.vista === null) s.vista = hasta;
    }
    return { acierto, validos };
  }

  // For a failure report: the codes the page got lately, by request.
  codigosRecientes(desde) {
    const lineas = [];
    for (const [id, codigos] of this.codigos) {
      const recientes = codigos.filter((c) => c.t >= desde);
      const texto = recientes.map((c) => `${hora(c.t)} [${[...c.ventanas]}]`).join(', ');
      if (recientes.length) lineas.push(`${id}: ${texto}`);
    }
    return lineas.join('; ') || 'ninguno';
  }

  // The first request in line must reach the screen, whatever the stand-in does.
  vigilarPrimera(ahora) {
    const [primera] = this.pendientesEnOrden();
    if (!primera || primera.vista !== null) return;
    let desde = primera.creada;
    for (const s of this.solicitudes.values()) {
      if (s !== primera && s.creada <= primera.creada && s.quitada !== null) desde = Math.max(desde, s.quitada);
    }
    if (ahora - desde > PRIMERA_SIN_PIN_MS) {
      this.fallar(`${primera.id} lleva ${Math.round((ahora - desde) / 1000)} s la primera en la cola y su PIN no ` +
        `ha salido en la pantalla (ventana ${this.observador.mapeadaAhora() ? 'a la vista' : 'oculta'})`);
    }
  }
}

function hora(t) {
  const d = new Date(t);
  return d.toTimeString().slice(0, 8) + '.' + String(d.getMilliseconds()).padStart(3, '0');
}

module.exports = { Juez, hora, PRIMERA_SIN_PIN_MS };
