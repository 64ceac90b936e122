#!/usr/bin/env node
// Soak of the real program: linked to the local stand-in under a private X display with a window
// manager and a tray host, it serves employees who ask for a code, clock in or walk away at
// random, while the stand-in holds, cuts and fails answers at random. It fails on a death of the
// program, on a code whose window did not come up within 5 s of reaching the page, on a PIN on
// screen that the service did not give, or on a first-in-line request whose PIN never shows.
// Every sample period it prints the memory, threads and open files of the program and of its
// WebKit processes; at the end, their growth after the warm-up, also per 100 codes drawn.
//
//   node tools/resistencia/resistencia.js --programa build/linux/orvane-didurodo
//        [--servicio DIR] [--minutos 30] [--calentamiento 5] [--muestreo 30] [--semilla N]
//
// It builds nothing: --programa is a built program whose service origin is the stand-in's, and
// --servicio the folder with the stand-in's certificates (by default "servicio" beside it).
// Run it inside a network namespace of its own when others use the stand-in's port.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const FUENTES = path.resolve(__dirname, '..', '..');

function leerArgumentos(argv) {
  const o = { programa: null, servicio: null, minutos: 30, calentamiento: 5, muestreo: 30, semilla: null };
  for (let i = 0; i < argv.length; i += 2) {
    const clave = argv[i].replace(/^--/, '');
    const valor = argv[i + 1];
    if (!Object.hasOwn(o, clave) || valor === undefined || !argv[i].startsWith('--')) {
      throw new Error(`argumento no válido: ${argv[i]}`);
    }
    if (clave === 'programa' || clave === 'servicio') {
      o[clave] = path.resolve(valor);
    } else {
      const n = Number(valor);
      if (!Number.isFinite(n) || n < 0) throw new Error(`--${clave} debe ser un número no negativo`);
      o[clave] = n;
    }
  }
  if (!o.programa) throw new Error('falta --programa');
  if (!fs.existsSync(o.programa)) throw new Error(`no existe el programa ${o.programa}`);
  o.servicio = o.servicio || path.join(path.dirname(o.programa), 'servicio');
  if (!fs.existsSync(path.join(o.servicio, 'ca.pem'))) throw new Error(`no están los certificados en ${o.servicio}`);
  if (o.semilla === null) o.semilla = Math.floor(Math.random() * 2 ** 31);
  return o;
}

let opciones;
try {
  opciones = leerArgumentos(process.argv.slice(2));
} catch (e) {
  console.error(`resistencia: ${e.message}`);
  console.error('uso: node tools/resistencia/resistencia.js --programa RUTA [--servicio DIR] [--minutos N] ' +
    '[--calentamiento MIN] [--muestreo S] [--semilla N]');
  process.exit(2);
}
// The shared end-to-end environment reads these.
process.env.PROGRAMA = opciones.programa;
process.env.SERVICIO_DIR = opciones.servicio;
process.env.FUENTES = FUENTES;

const { Entorno, dormir, esperar, muestraPin } = require('../../tests/e2e/entorno');
const { Juez, hora } = require('./juez');
const { medir, Tabla } = require('./memoria');
const { ObservadorVentana } = require('./ventana');

const MAX_PENDIENTES = 3;
const PACIENCIA_MS = 120000;
const NOMBRES = ['Ana María', 'Luis', 'Marta Pérez', 'Inés', 'Jorge', 'Lucía', 'Pablo', 'Nerea', 'Sofía', 'Iker',
  'Carmen', 'Raúl'];

// A small seeded generator, so that a run can be repeated with its seed.
function generador(semilla) {
  let a = semilla >>> 0;
  const azar = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    azar,
    entre: (min, max) => min + azar() * (max - min),
    uno: (lista) => lista[Math.floor(azar() * lista.length)],
  };
}

class Resistencia {
  constructor(o) {
    this.o = o;
    this.rnd = generador(o.semilla);
    this.fallos = [];
    this.fin = null; // resolved at the first failure or when the time is up
    this.terminar = null;
    this.cuentas = { pedidas: 0, vistas: 0, fichajes: 0, idas: 0, fallos: 0 };
    this.lecturas = { total: 0, validas: 0, descartadas: 0, fallidas: 0 };
    this.ultimoFalloLectura = null;
    this.eventos = [];
    this.tabla = new Tabla((l) => console.log(l));
    this.temporizadores = new Set();
  }

  log(texto) {
    const linea = `${hora(Date.now())} ${texto}`;
    this.eventos.push(linea);
    if (this.eventos.length > 200) this.eventos.shift();
  }

  fallar(texto) {
    if (this.cerrando) return;
    if (this.fallos.length === 0) this.log(`FALLO: ${texto}`);
    this.fallos.push(texto);
    if (this.terminar) this.terminar();
  }

  activo() {
    return this.fallos.length === 0 && Date.now() < this.hasta;
  }

  // setTimeout that the end of the run clears.
  luego(ms, hacer) {
    const t = setTimeout(() => {
      this.temporizadores.delete(t);
      if (this.activo()) Promise.resolve(hacer()).catch((e) => this.fallar(`fallo del propio soak: ${e.stack}`));
    }, ms);
    this.temporizadores.add(t);
  }

  async preparar() {
    const e = this.e;
    // Linked as the owner would, then started the way the session starts it each morning.
    const r = await e.pedirServicio('POST', '/enlazar', { cuerpo: { codigo_enlace: e.codigoEnlace } });
    if (r.estado !== 200) throw new Error(`no se pudo enlazar: ${r.estado} ${JSON.stringify(r.datos)}`);
    fs.mkdirSync(e.carpetaApp, { recursive: true, mode: 0o700 });
    fs.writeFileSync(e.archivoToken, r.datos.token, { mode: 0o600 });
    this.programa = e.arrancarPrograma(['--oculto']);
    this.programa.terminado.then((fin) => {
      this.fallar(`el programa terminó (código ${fin.codigo}, señal ${fin.senal})`);
    });
    await esperar('la espera larga del programa abierta', async () => {
      if (!this.programa.vivo()) throw Object.assign(new Error('el programa terminó al arrancar'), { fatal: true });
      return (await e.control('GET', 'estado')).esperas_abiertas === 1;
    }, { ms: 30000 });
    this.ventana = await esperar('la ventana principal', () => e.ventanaPrincipal(), { ms: 10000 });
    this.observador = new ObservadorVentana(e, this.ventana);
    await this.observador.iniciar();
    this.juez = new Juez({
      registro: e.registro,
      observador: this.observador,
      pinDe: async (id, ventana) => (await e.control('GET', `pin/${encodeURIComponent(id)}?ventana=${ventana}`)).pin,
      fallar: (t) => this.fallar(t),
    });
  }

  // ---- employees ------------------------------------------------------------------------------

  async pedir() {
    if (this.juez.pendientesEnOrden().length >= MAX_PENDIENTES) return;
    const nombre = this.rnd.uno(NOMBRES);
    const desde = Date.now();
    const { id } = await this.e.control('POST', 'solicitud', { name: nombre });
    // Most wait for their PIN and type it; some walk away whatever happens.
    const seIra = this.rnd.azar() < 0.25;
    this.juez.nueva(id, desde, Date.now());
    this.juez.solicitudes.get(id).fichara = !seIra;
    this.cuentas.pedidas += 1;
    this.log(`${id} (${nombre}) pide código${seIra ? ' y se irá' : ''}`);
    if (seIra) this.luego(this.rnd.entre(3000, 45000), () => this.quitar(id, 'se va'));
    else this.luego(PACIENCIA_MS, () => this.quitar(id, 'se cansa de esperar'));
  }

  async quitar(id, como) {
    const s = this.juez.solicitudes.get(id);
    if (s.quitadaDesde !== null) return;
    const desde = Date.now();
    s.quitadaDesde = desde; // from now on the page may drop it
    const fichar = como === 'ficha';
    try {
      await this.e.control(fichar ? 'POST' : 'DELETE', fichar ? `fichar/${id}` : `solicitud/${id}`);
    } catch (err) {
      this.fallar(`el servicio local no aceptó quitar ${id}: ${err.message}`);
      return;
    }
    this.juez.quitada(id, desde, Date.now());
    if (fichar) this.cuentas.fichajes += 1;
    else this.cuentas.idas += 1;
    this.log(`${id} ${como}`);
    // Now and then the next employee asks just as the celebration ends and the window hides.
    if (fichar && this.rnd.azar() < 0.3) this.luego(this.rnd.entre(1500, 2500), () => this.pedir());
  }

  async llegadas() {
    while (this.activo()) {
      // Busy spells and quiet ones longer than WebKit's idle release of its script context.
      const pausa = this.rnd.azar() < 0.65 ? this.rnd.entre(2000, 10000) : this.rnd.entre(12000, 35000);
      await this.esperarOFin(pausa);
      if (this.activo()) await this.pedir();
    }
  }

  // ---- faults of the stand-in -----------------------------------------------------------------

  async averias() {
    const endpoints = ['espera', 'codigo', 'latido'];
    while (this.activo()) {
      await this.esperarOFin(this.rnd.entre(6000, 20000));
      if (!this.activo()) return;
      // One at a time, so that the page's recovery stays bounded.
      const { fallos } = await this.e.control('GET', 'estado');
      if (Object.values(fallos).some((lista) => lista.length > 0)) continue;
      const endpoint = this.rnd.uno(endpoints);
      const tipo = this.rnd.uno(['retrasar', 'cortar', 'forzar']);
      const datos = { endpoint };
      // Held briefly, or past the page's time-out (15 s for a code, 40 s for a long poll held 25 s),
      // never near it: the judge must know whether the page got the answer.
      if (tipo === 'retrasar') {
        datos.ms = Math.round(this.rnd.azar() < 0.6 ? this.rnd.entre(1000, 8000) : this.rnd.entre(20000, 30000));
      }
      if (tipo === 'forzar') datos.estado = this.rnd.uno([500, 502, 503]);
      await this.e.control('POST', tipo, datos);
      this.cuentas.fallos += 1;
      const detalle = datos.ms ? ` ${datos.ms} ms` : datos.estado ? ` ${datos.estado}` : '';
      this.log(`servicio: ${tipo} ${endpoint}${detalle}`);
    }
  }

  // ---- what the screen shows ------------------------------------------------------------------

  async lector() {
    let sospecha = null; // {leido, desde} of a reading that matched no legitimate PIN
    while (this.activo()) {
      if (!this.observador.mapeadaAhora()) {
        await this.observador.siguienteCambio(1000);
        continue;
      }
      const desde = Date.now();
      let leido = '';
      try {
        leido = await this.e.leerPin(this.ventana);
      } catch (err) {
        // A screenshot or OCR that failed on a busy machine is no reading.
        this.lecturas.fallidas += 1;
        this.ultimoFalloLectura = err.message;
      }
      const hasta = Date.now();
      await this.observador.sincronizar();
      this.lecturas.total += 1;
      // Only a window up all along, and six digits or one off: anything else is no reading.
      if (!this.observador.mapeadaDurante(desde, hasta) || !/^\d{5,7}$/.test(leido)) {
        this.lecturas.descartadas += 1;
        continue;
      }
      const { acierto, validos } = await this.juez.juzgarPin(leido, desde, hasta);
      if (acierto) {
        this.lecturas.validas += 1;
        sospecha = null;
        this.alVerPin(acierto.id);
        continue;
      }
      // A wrong PIN read twice alike, with the code view on screen, is what the screen shows.
      if (sospecha && muestraPin(leido, sospecha.leido)) {
        const texto = (await this.e.leerVentana(this.ventana)).replace(/\s+/g, ' ');
        const deNuevo = await this.juez.juzgarPin(leido, sospecha.desde, Date.now());
        if (!deNuevo.acierto && /Orvane Pro|Cambia cada/.test(texto)) {
          this.fallar(`PIN en pantalla que no es del servicio: leído ${sospecha.leido} y ${leido} ` +
            `(${hora(sospecha.desde)}–${hora(hasta)}); válidos entonces: ` +
            `${validos.map((v) => `${v.id}/${v.ventana}=${v.pin}`).join(', ') || 'ninguno'}; en pantalla: ${texto}; ` +
            `códigos recibidos en el último minuto: ${this.juez.codigosRecientes(hasta - 60000)}`);
          return;
        }
        sospecha = null;
        continue;
      }
      sospecha = { leido, desde };
    }
  }

  alVerPin(id) {
    const s = this.juez.solicitudes.get(id);
    if (s.contada) return;
    s.contada = true;
    this.cuentas.vistas += 1;
    this.log(`${id} ve su PIN`);
    // She types it into her phone; the service reports the clock-in.
    if (s.fichara) this.luego(this.rnd.entre(1500, 6000), () => this.quitar(id, 'ficha'));
  }

  // ---- samples --------------------------------------------------------------------------------

  muestra() {
    this.juez.leerRegistro();
    const codigos = this.juez.codigosRecibidos();
    this.tabla.anadir(Date.now() - this.inicio, { ...this.cuentas, codigos }, medir(this.programa.pid));
  }

  async muestreo() {
    while (this.activo()) {
      await this.esperarOFin(this.o.muestreo * 1000);
      if (this.activo()) this.muestra();
    }
  }

  async vigilancia() {
    while (this.activo()) {
      this.juez.leerRegistro();
      this.juez.vigilarPrimera(Date.now());
      await this.esperarOFin(250);
    }
  }

  esperarOFin(ms) {
    return Promise.race([dormir(Math.max(0, Math.min(ms, this.hasta - Date.now()))), this.fin]);
  }

  // ---- the run --------------------------------------------------------------------------------

  async correr() {
    console.log(`Soak de ${this.o.minutos} min (calentamiento ${this.o.calentamiento} min, muestra cada ` +
      `${this.o.muestreo} s, semilla ${this.o.semilla}) de ${this.o.programa}`);
    this.e = await Entorno.crear();
    if (process.env.E2E_CONSERVAR) console.log(`Carpeta conservada: ${this.e.dir}`);
    try {
      await this.preparar();
      this.inicio = Date.now();
      this.hasta = this.inicio + this.o.minutos * 60000;
      this.fin = new Promise((r) => { this.terminar = r; });
      this.muestra();
      const tareas = [this.llegadas(), this.averias(), this.lector(), this.muestreo(), this.vigilancia()].map((p) =>
        p.catch((e) => this.fallar(`fallo del propio soak: ${e.stack}`)));
      await Promise.race([dormir(this.hasta - Date.now()), this.fin]);
      for (const t of this.temporizadores) clearTimeout(t);
      await Promise.all(tareas);
      if (this.fallos.length === 0) await this.juez.terminarComprobaciones();
      if (this.programa.vivo()) this.muestra();
      if (this.fallos.length && this.programa.vivo()) await this.retratar();
    } finally {
      // What ends now is ended by us.
      this.cerrando = true;
      this.informe();
      await this.e.cerrar();
    }
    return this.fallos.length === 0;
  }

  // What the window shows at a failure, for the report (and the screen in the kept folder).
  async retratar() {
    try {
      const estado = await this.e.estadoVentana(this.ventana);
      this.pantalla = `ventana ${JSON.stringify(estado)}`;
      if (estado.mapeada) this.pantalla += `; texto: ${(await this.e.leerVentana(this.ventana)).replace(/\s+/g, ' ')}`;
      if (process.env.E2E_CONSERVAR) await this.e.captura(path.join(this.e.dir, 'fallo.png'));
    } catch (err) {
      this.pantalla = `sin retrato: ${err.message}`;
    }
  }

  informe() {
    console.log('');
    if (this.juez) {
      console.log(this.tabla.resumen(this.o.calentamiento * 60000));
      console.log(`Ventanas comprobadas a tiempo: ${this.juez.comprobadas}; lecturas del PIN: ` +
        `${this.lecturas.total} (${this.lecturas.validas} válidas, ${this.lecturas.descartadas} descartadas, ` +
        `${this.lecturas.fallidas} sin captura` +
        `${this.ultimoFalloLectura ? `; la última: ${this.ultimoFalloLectura}` : ''})`);
    }
    if (this.fallos.length === 0) {
      console.log('Soak superado.');
      return;
    }
    console.log(`Soak FALLIDO: ${this.fallos[0]}`);
    if (this.pantalla) console.log(`En pantalla: ${this.pantalla}`);
    console.log('Últimos sucesos:');
    for (const l of this.eventos.slice(-40)) console.log(`  ${l}`);
    if (this.programa) console.log(`stderr del programa (final):\n${this.programa.errores.slice(-3000)}`);
  }
}

new Resistencia(opciones).correr().then(
  (ok) => process.exit(ok ? 0 : 1),
  (e) => {
    console.error(`resistencia: ${e.stack || e.message}`);
    process.exit(1);
  },
);
