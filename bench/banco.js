// The bench: the real program held against the floor program (bench/suelo.cpp), interleaved,
// under a private X display with a window manager and a tray host, against the local stand-in
// of the service. Prints one table of min/median/max per figure with the ratio of the medians.
// Run it through tools/banco.sh, which builds everything first.
//
//   node bench/banco.js --programa P --suelo S --vigia V --servicio DIR
//                       [--rondas 5] [--inactivo 60] [--codigo 20] [--codigos 60] [--json FILE]
//                       [--solo programa|suelo] [--corridas todas|arranque|enlazada|codigos]
//
// Each round runs each subject three times, in alternating order: a first start, unlinked, with its
// window shown (start-up, memory and CPU of the link view, then a second start), a hidden start,
// linked (memory, CPU and wake-ups while nothing happens, then employees asking for codes), and a
// hidden start that shows --codigos codes one after another (the web process's growth per code).
'use strict';

const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const { spawn } = require('node:child_process');

function leerOpciones(argv) {
  const o = { rondas: 5, inactivo: 60, codigo: 20, codigos: 60, json: null, solo: null, corridas: 'todas' };
  for (let i = 0; i < argv.length; i += 2) {
    const clave = argv[i].replace(/^--/, '');
    const valor = argv[i + 1];
    if (valor === undefined || !['programa', 'suelo', 'vigia', 'servicio', 'rondas', 'inactivo', 'codigo', 'codigos',
      'json', 'solo', 'corridas'].includes(clave)) {
      throw new Error(`argumento no válido: ${argv[i]}`);
    }
    o[clave] = ['rondas', 'inactivo', 'codigo', 'codigos'].includes(clave) ? Number(valor) : valor;
  }
  for (const falta of ['programa', 'suelo', 'vigia', 'servicio']) {
    if (!o[falta]) throw new Error(`falta --${falta}`);
  }
  return o;
}

const OPC = leerOpciones(process.argv.slice(2));
process.env.PROGRAMA = path.resolve(OPC.programa);
process.env.SERVICIO_DIR = path.resolve(OPC.servicio);
process.env.FUENTES = path.resolve(__dirname, '..');
const { Entorno, esperar, dormir, ID_APP, TITULO_PRINCIPAL } = require('../tests/e2e/entorno');
const { medir, pendiente } = require('../tools/resistencia/memoria');

const TICKS = 100; // USER_HZ on Linux
const ASENTAR_MS = 8000; // after start-up, before a quiet figure is taken

// ---- the processes of one subject --------------------------------------------------------------

function leer(ruta) {
  try { return fs.readFileSync(ruta, 'utf8'); } catch { return null; }
}

// The process and every descendant (WebKit's web and network processes).
function arbol(raiz) {
  const hijos = new Map();
  for (const nombre of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(nombre)) continue;
    const stat = leer(`/proc/${nombre}/stat`);
    if (!stat) continue;
    const padre = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!hijos.has(padre)) hijos.set(padre, []);
    hijos.get(padre).push(Number(nombre));
  }
  const todos = [];
  const pendientes = [raiz];
  while (pendientes.length) {
    const p = pendientes.pop();
    todos.push(p);
    pendientes.push(...(hijos.get(p) || []));
  }
  return todos;
}

function cpuTicks(pid) {
  const stat = leer(`/proc/${pid}/stat`);
  if (!stat) return null;
  const campos = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(campos[11]) + Number(campos[12]); // utime + stime, dead threads included
}

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    const m = /^Pss:\s+(\d+) kB/m.exec(leer(`/proc/${pid}/smaps_rollup`) || '');
    if (m) total += Number(m[1]);
  }
  return total;
}

// Wake-ups of every live thread: its voluntary context switches, each a sleep that a wake-up ends.
// The involuntary ones are pre-emptions of a thread that was running anyway, not wake-ups.
function cambiosPorHilo(pids, destino) {
  for (const pid of pids) {
    let tareas = [];
    try { tareas = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tareas) {
      const s = leer(`/proc/${pid}/task/${tid}/status`) || '';
      const v = /^voluntary_ctxt_switches:\s+(\d+)/m.exec(s);
      if (v) destino.set(`${pid}/${tid}`, Number(v[1]));
      if (process.env.BANCO_DETALLE) destino.set(`cpu ${pid}/${tid}`, cpuTicks(`${pid}/task/${tid}`) || 0);
    }
  }
}

// CPU seconds and wake-ups of the subject's processes over `segundos`, sampled once a second so
// that processes and threads born meanwhile count from their birth.
async function medirIntervalo(raiz, segundos) {
  const cpu0 = new Map();
  const cpu1 = new Map();
  const cambios0 = new Map();
  const cambios1 = new Map();
  for (const pid of arbol(raiz)) cpu0.set(pid, cpuTicks(pid));
  cambiosPorHilo(cpu0.keys(), cambios0);
  const fin = Date.now() + segundos * 1000;
  for (;;) {
    const pids = arbol(raiz);
    for (const pid of pids) {
      const t = cpuTicks(pid);
      if (t !== null) cpu1.set(pid, t);
    }
    cambiosPorHilo(pids, cambios1);
    const queda = fin - Date.now();
    if (queda <= 0) break;
    await dormir(Math.min(1000, queda));
  }
  let ticks = 0;
  for (const [pid, t] of cpu1) ticks += t - (cpu0.get(pid) ?? 0);
  let cambios = 0;
  const porHilo = [];
  const cpuPorHilo = [];
  for (const [tid, c] of cambios1) {
    const d = c - (cambios0.get(tid) ?? 0);
    const nombre = () => (leer(`/proc/${tid.replace(/^cpu /, '').replace('/', '/task/')}/comm`) || '?').trim();
    if (tid.startsWith('cpu ')) {
      if (d > 0) cpuPorHilo.push([d, tid.slice(4), nombre()]);
      continue;
    }
    cambios += d;
    if (d > 0) porHilo.push([d, tid, nombre()]);
  }
  if (process.env.BANCO_DETALLE) {
    // Who wakes and who works: the busiest threads of the interval.
    const lista = (v) => v.sort((a, b) => b[0] - a[0]).slice(0, 8).map(([d, tid, n]) => `${n} (${tid}) ${d}`).join(', ');
    process.stderr.write(`  en ${segundos} s: despertares ${cambios}: ${lista(porHilo)}\n  tics de CPU: ${lista(cpuPorHilo)}\n`);
  }
  return { cpu: ticks / TICKS, cambios, procesos: cpu1.size, hilos: cambios1.size };
}

// ---- the eye on the display ------------------------------------------------------------------

class Vigia {
  constructor(e) {
    this.eventos = [];
    this.hijo = spawn(path.resolve(OPC.vigia), [TITULO_PRINCIPAL], { env: e.envX(), stdio: ['pipe', 'pipe', 'inherit'] });
    let resto = '';
    this.hijo.stdout.on('data', (d) => {
      resto += d;
      let i;
      while ((i = resto.indexOf('\n')) >= 0) {
        this.eventos.push(JSON.parse(resto.slice(0, i)));
        resto = resto.slice(i + 1);
      }
    });
  }

  armar(prueba) {
    this.hijo.stdin.write(prueba + '\n');
  }

  // The first event of the kind at or after `desde` (wall-clock ms).
  evento(ev, desde, ms = 20000) {
    return esperar(`el evento ${ev} de la ventana`, () => this.eventos.find((x) => x.ev === ev && x.t >= desde),
      { ms, cada: 20 });
  }

  cerrar() {
    this.hijo.kill('SIGKILL');
  }
}

// ---- the stand-in ------------------------------------------------------------------------------

function enlazar(e) {
  return e.control('POST', 'codigo-enlace').then(({ codigo }) => new Promise((resolver, rechazar) => {
    const cuerpo = JSON.stringify({ codigo_enlace: codigo });
    const req = https.request({ host: 'localhost', port: 47443, method: 'POST', path: '/api/fichaje/pantalla/enlazar',
      ca: e.ca, agent: false, timeout: 10000,
      headers: { 'X-Orvane-Didurodo': '0.1.0', 'Content-Type': 'application/json' } }, (res) => {
      let texto = '';
      res.on('data', (d) => { texto += d; });
      res.on('end', () => {
        const r = JSON.parse(texto);
        if (!r.token) rechazar(new Error(`enlazar: ${texto}`));
        else resolver(r.token);
      });
    });
    req.on('error', rechazar);
    req.end(cuerpo);
  }));
}

// When the stand-in first saw a request of the method and path after `desde` (its log is written
// on answer). The method keeps out a CORS preflight (OPTIONS), which the program never sends.
function vistaPorServicio(e, ruta, desde, metodo = 'GET') {
  return esperar(`que el servicio reciba ${metodo} ${ruta}`, () => {
    const p = e.peticiones().find((x) => x.metodo === metodo && x.ruta.includes(ruta) &&
      Date.parse(x.tiempo) >= Math.floor(desde));
    return p ? Date.parse(p.tiempo) : null;
  }, { ms: 20000, cada: 20 });
}

// ---- the two subjects --------------------------------------------------------------------------

let numeroCarpetas = 0;
function carpetasNuevas(e) {
  const base = path.join(e.dir, `corrida-${++numeroCarpetas}`);
  const c = {};
  for (const [clave, nombre, modo] of [['XDG_CONFIG_HOME', 'config', 0o755], ['XDG_DATA_HOME', 'data', 0o755],
    ['XDG_CACHE_HOME', 'cache', 0o755], ['XDG_RUNTIME_DIR', 'runtime', 0o700], ['XDG_CONFIG_DIRS', 'xdg', 0o755]]) {
    c[clave] = path.join(base, nombre);
    fs.mkdirSync(c[clave], { recursive: true, mode: modo });
  }
  return c;
}

const SUJETOS = {
  programa: {
    arrancar(e, carpetas, token) {
      if (token) {
        const dir = path.join(carpetas.XDG_CONFIG_HOME, ID_APP);
        fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
        fs.writeFileSync(path.join(dir, 'pantalla.token'), token, { mode: 0o600 });
      }
      return e.lanzar('programa', process.env.PROGRAMA, token ? ['--oculto'] : [], { env: e.envPrograma(carpetas) });
    },
  },
  suelo: {
    arrancar(e, carpetas, token) {
      const args = ['--certificado', path.join(process.env.SERVICIO_DIR, 'servidor.pem')];
      if (token) args.push('--token', token, '--oculto');
      return e.lanzar('suelo', path.resolve(OPC.suelo), args, { env: e.envPrograma(carpetas) });
    },
  },
};

async function parar(e, p) {
  await p.parar();
  e.procesos = e.procesos.filter((x) => x !== p);
}

// A first start: no token, so the window shows the link view.
async function corridaSinEnlazar(e, vigia, nombre, anotar) {
  const carpetas = carpetasNuevas(e);
  vigia.armar('contenido');
  const t0 = Date.now();
  const p = SUJETOS[nombre].arrancar(e, carpetas, null);
  try {
    const mapa = await vigia.evento('mapa', t0);
    anotar('arranque_mapa', mapa.t - t0);
    const contenido = await vigia.evento('contenido', t0);
    anotar('arranque_contenido', contenido.t - t0);
    await dormir(ASENTAR_MS);
    const m = await medirIntervalo(p.pid, OPC.inactivo);
    anotar('cpu_enlace', (m.cpu * 60) / OPC.inactivo);
    anotar('pss_visible', pssKiB(arbol(p.pid)) / 1024);
    if (nombre === 'programa') {
      const t1 = Date.now();
      const segunda = e.lanzar('segunda', process.env.PROGRAMA, [], { env: e.envPrograma(carpetas) });
      const fin = await segunda.esperarFin(15000);
      if (!fin || fin.codigo !== 0) throw new Error(`la segunda instancia no terminó con 0: ${JSON.stringify(fin)}`);
      anotar('segunda_instancia', Date.now() - t1);
    }
    if (!p.vivo()) throw new Error(`${nombre} terminó: ${JSON.stringify(p.fin)} ${p.errores.slice(-500)}`);
  } finally {
    vigia.armar('nada');
    await parar(e, p);
  }
}

// One employee asks; times until the service sees her code's request, the window is mapped and
// her PIN's digits show. Her request is then cleared by `despues` and the window awaited hidden.
async function solicitud(e, vigia, despues) {
  vigia.armar('pin');
  const t = Date.now();
  const { id } = await e.control('POST', 'solicitud', { name: 'Ana María' });
  const mapa = await vigia.evento('mapa', t);
  const pin = await vigia.evento('pin', t);
  const codigo = await vistaPorServicio(e, `/codigo?solicitud=${id}`, t);
  return {
    codigo: codigo - t,
    mapa: mapa.t - t,
    pin: pin.t - t,
    async cerrar() {
      const t2 = Date.now();
      await despues(id);
      await vigia.evento('desmapa', t2, 10000);
    },
  };
}

// A hidden start with a stored token, as at logon: the subject once its first heartbeat is in and
// its long poll is held.
async function arrancarEnlazado(e, nombre) {
  const carpetas = carpetasNuevas(e);
  const token = await enlazar(e);
  const t0 = Date.now();
  const p = SUJETOS[nombre].arrancar(e, carpetas, token);
  try {
    await vistaPorServicio(e, '/latido', t0, 'POST');
    await esperar('la espera larga abierta', async () => (await e.control('GET', 'estado')).esperas_abiertas > 0);
  } catch (err) {
    await parar(e, p);
    throw err;
  }
  return p;
}

// A hidden start, linked; then quiet, then three employees.
async function corridaEnlazada(e, vigia, nombre, anotar) {
  const p = await arrancarEnlazado(e, nombre);
  try {
    await dormir(ASENTAR_MS);
    const quieto = await medirIntervalo(p.pid, OPC.inactivo);
    anotar('cpu_oculto', (quieto.cpu * 60) / OPC.inactivo);
    anotar('cambios_oculto', (quieto.cambios * 60) / OPC.inactivo);
    anotar('pss_oculto', pssKiB(arbol(p.pid)) / 1024);

    const primera = await solicitud(e, vigia, (id) => e.control('POST', `fichar/${id}`));
    anotar('primera_codigo', primera.codigo);
    anotar('primera_mapa', primera.mapa);
    anotar('primera_pin', primera.pin);
    await primera.cerrar();

    for (let i = 0; i < 2; i++) {
      await dormir(1500);
      // Closed by a clock-in too: a window shown again first shows, for a frame, what it drew
      // last, and a code left there would pass for the next one's.
      const s = await solicitud(e, vigia, (id) => e.control('POST', `fichar/${id}`));
      anotar('caliente_codigo', s.codigo);
      anotar('caliente_mapa', s.mapa);
      anotar('caliente_pin', s.pin);
      if (i === 1) {
        await dormir(1000); // the entrance ends
        const mostrando = await medirIntervalo(p.pid, OPC.codigo);
        anotar('cpu_codigo', (mostrando.cpu * 20) / OPC.codigo);
      }
      await s.cerrar();
    }
    if (!p.vivo()) throw new Error(`${nombre} terminó: ${JSON.stringify(p.fin)} ${p.errores.slice(-500)}`);
  } finally {
    vigia.armar('nada');
    await parar(e, p);
  }
}

// Codes shown one after another, each 2.5 s on screen and then clocked in: the web process keeps
// part of what drawing them takes. Its growth per 100 codes is the slope of its memory over the
// codes after the first CALENTAR_CODIGOS, which fill the engine's caches.
const CALENTAR_CODIGOS = 20;
const EN_PANTALLA_MS = 2500;

async function corridaCodigos(e, vigia, nombre, anotar) {
  if (OPC.codigos < CALENTAR_CODIGOS + 10) throw new Error(`--codigos debe ser al menos ${CALENTAR_CODIGOS + 10}`);
  const p = await arrancarEnlazado(e, nombre);
  try {
    const puntos = { rss: [], uss: [] };
    for (let i = 1; i <= OPC.codigos; i++) {
      const t = Date.now();
      const { id } = await e.control('POST', 'solicitud', { name: 'Ana María' });
      await vigia.evento('mapa', t);
      await dormir(EN_PANTALLA_MS);
      const t2 = Date.now();
      await e.control('POST', `fichar/${id}`);
      await vigia.evento('desmapa', t2, 10000);
      if (i <= CALENTAR_CODIGOS) continue;
      const web = medir(p.pid).filter((x) => x.tipo === 'web');
      for (const clave of ['rss', 'uss']) puntos[clave].push([i, web.reduce((a, x) => a + x[clave], 0) / 1024]);
      if (process.env.BANCO_DETALLE) {
        process.stderr.write(`  código ${i}: proceso web RSS ${puntos.rss.at(-1)[1].toFixed(1)} MiB, ` +
          `USS ${puntos.uss.at(-1)[1].toFixed(1)} MiB\n`);
      }
    }
    anotar('codigos_web_rss', 100 * pendiente(puntos.rss));
    anotar('codigos_web_uss', 100 * pendiente(puntos.uss));
    if (!p.vivo()) throw new Error(`${nombre} terminó: ${JSON.stringify(p.fin)} ${p.errores.slice(-500)}`);
  } finally {
    await parar(e, p);
  }
}

// ---- the table -----------------------------------------------------------------------------------

const FILAS = [
  ['arranque → ventana principal mapeada (ms)', 'arranque_mapa'],
  ['arranque → primer contenido (ms)', 'arranque_contenido'],
  ['PSS, ventana visible sin enlazar (MiB)', 'pss_visible'],
  ['PSS, enlazado y oculto (MiB)', 'pss_oculto'],
  ['CPU por 60 s, sin enlazar, vista de enlace (s)', 'cpu_enlace'],
  ['CPU por 60 s, enlazado y oculto (s)', 'cpu_oculto'],
  ['despertares por 60 s, enlazado y oculto', 'cambios_oculto'],
  ['CPU por 20 s con un código en pantalla (s)', 'cpu_codigo'],
  ['solicitud → el servicio ve /codigo, en caliente (ms)', 'caliente_codigo'],
  ['solicitud → ventana mapeada, en caliente (ms)', 'caliente_mapa'],
  ['solicitud → primeros píxeles del PIN, en caliente (ms)', 'caliente_pin'],
  ['solicitud → el servicio ve /codigo, la primera tras arrancar (ms)', 'primera_codigo'],
  ['solicitud → ventana mapeada, la primera tras arrancar (ms)', 'primera_mapa'],
  ['solicitud → primeros píxeles del PIN, la primera tras arrancar (ms)', 'primera_pin'],
  ['segundo arranque → salida 0 (ms)', 'segunda_instancia'],
  ['crecimiento del proceso web por 100 códigos, RSS (MiB)', 'codigos_web_rss'],
  ['crecimiento del proceso web por 100 códigos, USS (MiB)', 'codigos_web_uss'],
];

function mediana(v) {
  const s = [...v].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function cifra(x) {
  if (x < 0) return `-${cifra(-x)}`;
  if (x >= 100) return x.toFixed(0);
  if (x >= 10) return x.toFixed(1);
  return x.toFixed(2);
}

function resumen(v) {
  if (!v || v.length === 0) return '—';
  return `${cifra(Math.min(...v))} / ${cifra(mediana(v))} / ${cifra(Math.max(...v))}`;
}

function tabla(datos) {
  const lineas = ['| cifra | programa (mín / mediana / máx) | suelo (mín / mediana / máx) | razón de medianas |',
    '|---|---|---|---|'];
  for (const [titulo, clave] of FILAS) {
    const p = datos.programa[clave];
    const s = datos.suelo[clave];
    const razon = p && p.length && s && s.length && mediana(s) > 0 ? (mediana(p) / mediana(s)).toFixed(2) : '—';
    lineas.push(`| ${titulo} | ${resumen(p)} | ${resumen(s)} | ${razon} |`);
  }
  return lineas.join('\n');
}

const CORRIDAS = {
  todas: [corridaSinEnlazar, corridaEnlazada, corridaCodigos],
  arranque: [corridaSinEnlazar],
  enlazada: [corridaEnlazada],
  codigos: [corridaCodigos],
};

// ---- the run ---------------------------------------------------------------------------------------

async function principal() {
  const e = await Entorno.crear();
  const vigia = new Vigia(e);
  const datos = { programa: {}, suelo: {} };
  const sujetos = OPC.solo ? [OPC.solo] : ['programa', 'suelo'];
  try {
    await vigia.evento('listo', 0, 10000);
    for (let ronda = 0; ronda < OPC.rondas; ronda++) {
      const orden = ronda % 2 ? [...sujetos].reverse() : sujetos;
      for (const corrida of CORRIDAS[OPC.corridas]) {
        for (const nombre of orden) {
          const anotar = (clave, valor) => { (datos[nombre][clave] ||= []).push(valor); };
          process.stderr.write(`ronda ${ronda + 1}/${OPC.rondas}: ${corrida.name} ${nombre}\n`);
          await corrida(e, vigia, nombre, anotar);
        }
      }
    }
  } finally {
    vigia.cerrar();
    await e.cerrar();
  }
  if (OPC.json) fs.writeFileSync(OPC.json, JSON.stringify(datos, null, 1));
  console.log(`\n${OPC.rondas} rondas; CPU y despertares de todos los procesos del sujeto (el suyo y los de WebKit).\n`);
  console.log(tabla(datos));
}

principal().catch((err) => {
  console.error(err);
  process.exit(1);
});
