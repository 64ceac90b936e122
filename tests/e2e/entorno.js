// Shared by the end-to-end tests: a private X display with a window manager and a tray host (or
// a Wayland session: GNOME's compositor with its Xwayland), temporary XDG folders, the local
// stand-in of the service on the program's service origin, and the real program, all driven and
// observed from outside (xdotool, xprop, xwininfo, screenshots).
'use strict';

const { execFile, spawn } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const ID_APP = 'es.orvane.didurodo';
const TITULO_PRINCIPAL = 'Orvane Verurav · Didurodo';
const TITULO_BANDEJA = 'Orvane Verurav · Didurodo del local';
const PUERTO_SERVICIO = 47443;
const BASE = '/api/fichaje/pantalla';

function requerido(nombre) {
  const valor = process.env[nombre];
  if (!valor) throw new Error(`falta la variable de entorno ${nombre} (la pone tests/e2e/CMakeLists.txt)`);
  return valor;
}

const PROGRAMA = () => requerido('PROGRAMA');
const ARRASTRAR = () => requerido('ARRASTRAR');
const SERVICIO_DIR = () => requerido('SERVICIO_DIR');
const FUENTES = () => requerido('FUENTES');

const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

// An error that ends a wait at once: what was awaited can no longer happen.
function fatal(mensaje) {
  return Object.assign(new Error(mensaje), { fatal: true });
}

// Polls `comprobar` until it gives something truthy; fails with `que` after `ms`.
async function esperar(que, comprobar, { ms = 10000, cada = 100 } = {}) {
  const limite = Date.now() + ms;
  let ultimo;
  for (;;) {
    try {
      ultimo = await comprobar();
      if (ultimo) return ultimo;
    } catch (e) {
      if (e.fatal) throw e;
      ultimo = e;
    }
    if (Date.now() > limite) {
      const detalle = ultimo instanceof Error ? `: ${ultimo.message}` : '';
      throw new Error(`tiempo agotado (${ms} ms) esperando: ${que}${detalle}`);
    }
    await dormir(cada);
  }
}

// What the window shows, read by OCR until it matches; gives the text read, its blanks made one.
const normal = (texto) => texto.replace(/\s+/g, ' ');
async function esperarTexto(e, ventana, patron, que, ms = 15000) {
  let ultimo = '';
  try {
    return await esperar(que, async () => {
      ultimo = normal(await e.leerVentana(ventana));
      return patron.test(ultimo) ? ultimo : null;
    }, { ms, cada: 300 });
  } catch (err) {
    err.message += `\núltimo texto leído: ${ultimo}`;
    throw err;
  }
}

// Holds for `ms` that `comprobar` keeps giving something truthy; fails at the first falsy one.
async function mantener(que, comprobar, { ms = 2000, cada = 150 } = {}) {
  const limite = Date.now() + ms;
  while (Date.now() < limite) {
    if (!(await comprobar())) throw new Error(`dejó de cumplirse: ${que}`);
    await dormir(cada);
  }
}

// Runs a short command with a bounded time; gives {codigo, salida, errores}.
function ejecutar(programa, args, { env = process.env, ms = 15000 } = {}) {
  return new Promise((resolver) => {
    execFile(programa, args, { env, timeout: ms, maxBuffer: 64 * 1024 * 1024 }, (error, salida, errores) => {
      resolver({
        codigo: error ? (typeof error.code === 'number' ? error.code : -1) : 0,
        senal: error && error.signal ? error.signal : null,
        salida,
        errores: String(errores),
      });
    });
  });
}

// A background process in its own process group, so that it and its children can be ended by its
// id alone.
class Proceso {
  constructor(nombre, programa, args, { env, archivoSalida = null } = {}) {
    this.nombre = nombre;
    this.salida = '';
    this.errores = '';
    this.fin = null; // {codigo, senal}
    this.hijo = spawn(programa, args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    this.pid = this.hijo.pid;
    const copia = archivoSalida ? fs.createWriteStream(archivoSalida, { flags: 'a' }) : null;
    this.hijo.stdout.on('data', (d) => { this.salida += d; if (copia) copia.write(d); });
    this.hijo.stderr.on('data', (d) => { this.errores += d; if (copia) copia.write(d); });
    this.terminado = new Promise((resolver) => {
      this.hijo.on('error', (e) => {
        this.errores += `\n[no se pudo arrancar ${programa}: ${e.message}]`;
        this.fin = { codigo: null, senal: null };
        resolver(this.fin);
      });
      this.hijo.on('exit', (codigo, senal) => {
        this.fin = { codigo, senal };
        if (copia) copia.end();
        resolver(this.fin);
      });
    });
  }

  vivo() {
    return this.fin === null;
  }

  // Waits for the end at most `ms`; gives {codigo, senal} or null. The time-out is cleared, so that
  // it does not hold the test's process open after the end came.
  async esperarFin(ms) {
    let temporizador;
    const plazo = new Promise((resolver) => { temporizador = setTimeout(() => resolver(null), ms); });
    try {
      return await Promise.race([this.terminado, plazo]);
    } finally {
      clearTimeout(temporizador);
    }
  }

  // Ends the whole process group: TERM, then KILL when it lingers. With `terminarSolo` the TERM
  // goes to the process alone, which then ends its own helpers in its own order.
  async parar() {
    const grupo = -this.pid;
    const senal = (s, a = grupo) => { try { process.kill(a, s); } catch { /* already gone */ } };
    if (this.vivo()) {
      senal('SIGTERM', this.terminarSolo ? this.pid : grupo);
      if (!(await this.esperarFin(this.terminarSolo ? 6000 : 3000))) senal('SIGKILL');
      await this.esperarFin(3000);
    }
    senal('SIGKILL'); // helpers of the group that outlived their parent
  }

  pararYa() {
    try { process.kill(-this.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
}

// mutter starts Xwayland only when the X sockets' folder is writable by all (1777), as X servers
// and systemd leave it; a mutter that finds no folder makes one it then refuses (1755). Made here
// as an X server makes it.
function carpetaX11() {
  const dir = '/tmp/.X11-unix';
  try {
    fs.mkdirSync(dir);
    fs.chmodSync(dir, 0o1777);
  } catch (e) {
    if (e.code !== 'EEXIST') throw e;
  }
  const modo = fs.statSync(dir).mode & 0o7777;
  if (modo !== 0o1777) {
    throw fatal(`${dir} tiene el modo ${modo.toString(8)}: mutter no arranca Xwayland sin 1777 (chmod 1777 ${dir})`);
  }
}

const vivos = new Set();
process.on('exit', () => { for (const p of vivos) p.pararYa(); });

// ---- the environment ------------------------------------------------------------------------

class Entorno {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-didurodo-'));
    const carpeta = (nombre, modo = 0o755) => {
      const ruta = path.join(this.dir, nombre);
      fs.mkdirSync(ruta, { recursive: true, mode: modo });
      fs.chmodSync(ruta, modo);
      return ruta;
    };
    this.home = carpeta('home');
    this.configHome = carpeta('config');
    this.dataHome = carpeta('data');
    this.cacheHome = carpeta('cache');
    this.runtime = carpeta('runtime', 0o700);
    this.configDirs = carpeta('xdg-sistema');
    this.registro = path.join(this.dir, 'servicio.registro');
    this.procesos = [];
    this.display = null;
    this.xauthority = null;
    this.wayland = null; // the Wayland socket's name in `runtime`, in a Wayland session
    this.bus = null; // the session bus, in a Wayland session
    this.programas = [];
  }

  get carpetaApp() {
    return path.join(this.configHome, ID_APP);
  }

  get archivoToken() {
    return path.join(this.carpetaApp, 'pantalla.token');
  }

  get entradaAutoarranque() {
    return path.join(this.configDirs, 'autostart', `${ID_APP}.desktop`);
  }

  // The variables every X client here runs with.
  envX(extra = {}) {
    const env = { ...process.env, DISPLAY: this.display, HOME: this.home };
    delete env.WAYLAND_DISPLAY;
    delete env.DBUS_SESSION_BUS_ADDRESS;
    if (this.xauthority) env.XAUTHORITY = this.xauthority;
    return { ...env, ...extra };
  }

  // The program's variables: every folder it writes to is a temporary one. In a Wayland session
  // it also finds the compositor and the session bus, as a desktop session gives them.
  envPrograma(extra = {}) {
    const sesion = this.wayland ? { WAYLAND_DISPLAY: this.wayland, DBUS_SESSION_BUS_ADDRESS: this.bus } : {};
    return this.envX({
      ...sesion,
      XDG_CONFIG_HOME: this.configHome,
      XDG_DATA_HOME: this.dataHome,
      XDG_CACHE_HOME: this.cacheHome,
      XDG_RUNTIME_DIR: this.runtime,
      XDG_CONFIG_DIRS: this.configDirs,
      LANG: 'C.UTF-8',
      NO_AT_BRIDGE: '1',
      ...extra,
    });
  }

  lanzar(nombre, programa, args, opciones) {
    const p = new Proceso(nombre, programa, args, {
      archivoSalida: path.join(this.dir, `${nombre}.log`), ...opciones,
    });
    this.procesos.push(p);
    vivos.add(p);
    return p;
  }

  async arrancarPantalla() {
    // Xvfb picks a free display itself and names it on stdout.
    const xvfb = this.lanzar('xvfb', 'Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp',
      '-noreset'], { env: process.env });
    const numero = await esperar('Xvfb listo', () => {
      if (!xvfb.vivo()) throw fatal(`Xvfb terminó: ${xvfb.errores}`);
      const m = /^(\d+)\s*$/m.exec(xvfb.salida);
      return m ? m[1] : null;
    });
    this.display = `:${numero}`;
    // The window manager keeps the system's own configuration (its key bindings).
    this.lanzar('openbox', 'openbox', ['--sm-disable'], { env: this.envX({ XDG_CONFIG_HOME: this.configHome }) });
    await esperar('openbox listo', async () => {
      const r = await this.x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
      return r.codigo === 0 && /window id/.test(r.salida);
    });
    this.lanzar('trayer', 'trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request',
      '--height', '32', '--SetDockType', 'true', '--SetPartialStrut', 'true', '--transparent', 'false',
      '--expand', 'true'], { env: this.envX() });
    // Its panel stays unmapped until an icon docks; the tray selection is owned once it exists.
    await esperar('trayer listo', async () => {
      const r = await this.x('xdotool', ['search', '--class', '^trayer$']);
      return r.codigo === 0;
    });
    await this.teclasDelGestorListas();
  }

  // The first synthetic key of a session moves the X server to the test keyboard, and openbox
  // reloads its key bindings on that change: a binding pressed meanwhile (Alt+F4) is lost. Show
  // and hide the desktop with openbox's own key until it has answered both ways.
  async teclasDelGestorListas() {
    const escritorio = async () => /= 1/.test((await this.x('xprop', ['-root', '_NET_SHOWING_DESKTOP'])).salida);
    for (const quiero of [true, false]) {
      await esperar(`openbox atiende su tecla de escritorio (${quiero ? 'mostrar' : 'ocultar'})`, async () => {
        await this.xdotool('key', 'super+d');
        return esperar('', async () => (await escritorio()) === quiero, { ms: 3000 }).then(() => true, () => false);
      }, { ms: 20000, cada: 0 });
    }
  }

  // GNOME's compositor with no desktop around it: mutter as the headless Wayland display server,
  // on a session bus of its own, with the Xwayland it starts for X11 clients. The compositor and
  // the program share `runtime`, as in a session.
  async arrancarMutter() {
    const bus = this.lanzar('bus', 'dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env: process.env });
    this.bus = await esperar('el bus de sesión', () => {
      if (!bus.vivo()) throw fatal(`dbus-daemon terminó: ${bus.errores}`);
      const m = /^(unix:\S+)$/m.exec(bus.salida);
      return m ? m[1] : null;
    });
    carpetaX11();
    this.wayland = 'wayland-e2e';
    const env = { ...process.env, HOME: this.home, XDG_RUNTIME_DIR: this.runtime, DBUS_SESSION_BUS_ADDRESS: this.bus };
    for (const v of ['DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY']) delete env[v];
    const mutter = this.lanzar('mutter', 'mutter', ['--wayland', '--headless', '--virtual-monitor', '1280x800',
      `--wayland-display=${this.wayland}`], { env });
    // Its Xwayland ended first would take it down without removing its X lock files from /tmp.
    mutter.terminarSolo = true;
    const numero = await esperar('mutter y su Xwayland', () => {
      if (!mutter.vivo()) throw fatal(`mutter terminó: ${mutter.errores}`);
      const m = /Using public X11 display :(\d+)/.exec(mutter.errores);
      return m ? m[1] : null;
    }, { ms: 20000 });
    this.display = `:${numero}`;
    const auth = fs.readdirSync(this.runtime).find((n) => n.startsWith('.mutter-Xwaylandauth.'));
    if (!auth) throw new Error(`mutter no dejó su archivo de autorización de X en ${this.runtime}`);
    this.xauthority = path.join(this.runtime, auth);
    await esperar('el gestor de ventanas de mutter en Xwayland', async () => {
      const r = await this.x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
      return r.codigo === 0 && /window id/.test(r.salida);
    }, { ms: 20000 });
  }

  async arrancarServicio() {
    const dir = SERVICIO_DIR();
    this.servicio = this.lanzar('servicio', process.execPath, [
      path.join(FUENTES(), 'tools', 'servicio', 'servicio.js'),
      '--cert', path.join(dir, 'servidor.pem'), '--key', path.join(dir, 'servidor.key'),
      '--puerto', String(PUERTO_SERVICIO), '--control', '0', '--registro', this.registro,
    ], { env: process.env });
    const m = await esperar('el servicio local arrancado', () => {
      if (!this.servicio.vivo()) {
        throw fatal(`el servicio local terminó (¿el puerto ${PUERTO_SERVICIO} está ocupado?): ${this.servicio.errores}`);
      }
      return /127\.0\.0\.1:(\d+)\/control[^]*Código de enlace: ([A-Z]{4}-\d{4})/.exec(this.servicio.salida);
    });
    this.puertoControl = Number(m[1]);
    this.codigoEnlace = m[2];
    this.ca = fs.readFileSync(path.join(dir, 'ca.pem'));
  }

  // `sesion`: 'xvfb' (Xvfb, openbox and trayer) or 'mutter' (a Wayland session, see arrancarMutter).
  static async crear({ sesion = 'xvfb' } = {}) {
    const entorno = new Entorno();
    try {
      if (sesion === 'mutter') await entorno.arrancarMutter();
      else await entorno.arrancarPantalla();
      await entorno.arrancarServicio();
    } catch (e) {
      await entorno.cerrar();
      throw e;
    }
    return entorno;
  }

  // Ends every process started here, newest first, each by its own id.
  async cerrar() {
    for (const p of [...this.procesos].reverse()) {
      await p.parar();
      vivos.delete(p);
    }
    if (!process.env.E2E_CONSERVAR) fs.rmSync(this.dir, { recursive: true, force: true });
  }

  // ---- the program ----------------------------------------------------------------------------

  arrancarPrograma(args = [], { extraEnv = {} } = {}) {
    const n = this.programas.length + 1;
    // E2E_ENVOLTORIO=<script> runs it through a wrapper of one's own (gdb, core files) to chase a
    // crash; exit codes are then the wrapper's.
    const envoltorio = process.env.E2E_ENVOLTORIO;
    const [programa, argumentos] = envoltorio ? [envoltorio, [PROGRAMA(), ...args]] : [PROGRAMA(), args];
    const p = this.lanzar(`programa-${n}`, programa, argumentos, { env: this.envPrograma(extraEnv) });
    this.programas.push(p);
    return p;
  }

  // ---- X observations -------------------------------------------------------------------------

  x(programa, args, opciones = {}) {
    return ejecutar(programa, args, { env: this.envX(), ...opciones });
  }

  async xdotool(...args) {
    const r = await this.x('xdotool', args);
    if (r.codigo !== 0) throw new Error(`xdotool ${args.join(' ')} falló: ${r.errores}`);
    return r.salida.trim();
  }

  // Every top-level window with the exact title, mapped or not.
  async ventanasTitulo(titulo) {
    const r = await this.x('xdotool', ['search', '--name', `^${titulo}$`]);
    if (r.codigo !== 0) return [];
    return r.salida.trim().split('\n').filter(Boolean).map(Number);
  }

  // The program's windows on screen now (menus included), by its WM_CLASS.
  async ventanasVisiblesDe() {
    const r = await this.x('xdotool', ['search', '--onlyvisible', '--classname', path.basename(PROGRAMA())]);
    if (r.codigo !== 0) return [];
    return r.salida.trim().split('\n').filter(Boolean).map(Number);
  }

  async ventanaPrincipal() {
    const ids = await this.ventanasTitulo(TITULO_PRINCIPAL);
    return ids.length === 1 ? ids[0] : null;
  }

  async estadoVentana(id) {
    const info = await this.x('xwininfo', ['-id', String(id)]);
    const prop = await this.x('xprop', ['-id', String(id), '_NET_WM_STATE', '_NET_FRAME_EXTENTS']);
    const raiz = await this.x('xprop', ['-root', '_NET_ACTIVE_WINDOW', '_NET_CLIENT_LIST_STACKING', '_NET_WORKAREA']);
    const num = (re) => { const m = re.exec(info.salida); return m ? Number(m[1]) : null; };
    const activa = /_NET_ACTIVE_WINDOW\(WINDOW\): window id # (0x[0-9a-f]+)/.exec(raiz.salida);
    const pila = /_NET_CLIENT_LIST_STACKING\(WINDOW\): window id # (.*)/.exec(raiz.salida);
    const area = /_NET_WORKAREA\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)/.exec(raiz.salida);
    const bordes = /_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)/.exec(prop.salida);
    const [izq, der, arriba, abajo] = bordes ? bordes.slice(1).map(Number) : [0, 0, 0, 0];
    // trayer's panel is a dock, which the window manager keeps in a layer of its own.
    const paneles = await this.x('xdotool', ['search', '--class', '^trayer$']);
    const docks = new Set(paneles.salida.split('\n').filter(Boolean).map(Number));
    const ordenPila = pila ? pila[1].split(',').map((s) => Number(s.trim())).filter((v) => !docks.has(v)) : [];
    const estado = {
      mapeada: /Map State: IsViewable/.test(info.salida),
      x: num(/Absolute upper-left X:\s+(-?\d+)/),
      y: num(/Absolute upper-left Y:\s+(-?\d+)/),
      ancho: num(/Width:\s+(\d+)/),
      alto: num(/Height:\s+(\d+)/),
      encima: /_NET_WM_STATE_ABOVE/.test(prop.salida),
      oculta: /_NET_WM_STATE_HIDDEN/.test(prop.salida),
      activa: activa ? Number(activa[1]) === id : false,
      arribaDelTodo: ordenPila.length > 0 && ordenPila[ordenPila.length - 1] === id,
      areaTrabajo: area ? area.slice(1).map(Number) : [0, 0, 1280, 800],
    };
    // The window with the frame the window manager put around it.
    estado.marco = { x: estado.x - izq, y: estado.y - arriba, ancho: estado.ancho + izq + der, alto: estado.alto + arriba + abajo };
    return estado;
  }

  // The tray icon: the window that the program docked in trayer's panel, named by its tooltip.
  async iconoBandeja() {
    const ids = await this.ventanasTitulo(TITULO_BANDEJA);
    for (const id of ids) {
      const s = await this.estadoVentana(id);
      if (s.mapeada && s.ancho > 1 && s.x >= 0) return { id, ...s };
    }
    return null;
  }

  // ---- screenshots ----------------------------------------------------------------------------

  // A PNG of the whole screen, or of the window's rectangle.
  async captura(archivo, ventana = null) {
    if (this.wayland) {
      // A rootless Xwayland has no picture of its root window, only of each window: what the
      // window draws, whatever covers it (stacking tells that).
      if (!ventana) throw new Error('en una sesión Wayland solo se capturan ventanas');
      const r = await this.x('import', ['-window', String(ventana), '-strip', archivo]);
      if (r.codigo !== 0) throw new Error(`import falló: ${r.errores}`);
      return archivo;
    }
    const raiz = path.join(this.dir, `raiz-${Date.now()}-${Math.random()}.png`);
    const r = await this.x('import', ['-window', 'root', raiz]);
    if (r.codigo !== 0) throw new Error(`import falló: ${r.errores}`);
    if (!ventana) {
      fs.renameSync(raiz, archivo);
      return archivo;
    }
    const e = await this.estadoVentana(ventana);
    const c = await ejecutar('convert', [raiz, '-crop', `${e.ancho}x${e.alto}+${e.x}+${e.y}`, '+repage',
      '-strip', archivo]);
    fs.rmSync(raiz, { force: true });
    if (c.codigo !== 0) throw new Error(`convert falló: ${c.errores}`);
    return archivo;
  }

  // The text a person reads in a window, through OCR of its screenshot.
  async leerVentana(ventana, opciones = {}) {
    const png = await this.captura(path.join(this.dir, `ventana-${Date.now()}-${Math.random()}.png`), ventana);
    return this.leerImagen(png, opciones);
  }

  // Screenshots of a window, as fast as they come, while it stays mapped (at most `ms`): for
  // what shows only briefly. Gives [{archivo, ms}] with the time since the start.
  async serieCapturas(ventana, ms) {
    const inicio = Date.now();
    const serie = [];
    while (Date.now() - inicio < ms) {
      const s = await this.estadoVentana(ventana);
      if (!s.mapeada) break;
      const archivo = path.join(this.dir, `serie-${Date.now()}-${serie.length}.png`);
      const raiz = await this.x('import', ['-window', 'root', '-crop', `${s.ancho}x${s.alto}+${s.x}+${s.y}`,
        '+repage', archivo]);
      if (raiz.codigo === 0) serie.push({ archivo, ms: Date.now() - inicio });
    }
    return serie;
  }

  // The digits of the PIN, a row of big tiles across the middle band of the code view. Each tile
  // is read as one character: read as a line, some runs of narrow digits come out in another
  // order, the same way every time (115111 as 151141).
  async leerPin(ventana) {
    const png = await this.captura(path.join(this.dir, `pin-${Date.now()}-${Math.random()}.png`), ventana);
    const banda = png.replace(/\.png$/, '-banda.png');
    await ejecutar('convert', [png, '-gravity', 'center', '-crop', '100%x30%+0+0', '+repage', banda]);
    fs.rmSync(png, { force: true });
    const baldosas = await this.baldosas(banda);
    if (baldosas.length < 5 || baldosas.length > 7) {
      return (await this.leerImagen(banda, { soloDigitos: true })).replace(/\s+/g, '');
    }
    const lista = banda.replace(/\.png$/, '.txt');
    const trozos = [];
    for (const [i, [x, ancho]] of baldosas.entries()) {
      const trozo = banda.replace(/\.png$/, `-${i}.png`);
      // At their own size: tesseract misses a character drawn much larger on its own.
      await ejecutar('convert', [banda, '-crop', `${ancho}x100000+${x}+0`, '+repage', '-colorspace', 'Gray',
        '-bordercolor', 'white', '-border', '20', trozo]);
      trozos.push(trozo);
    }
    fs.writeFileSync(lista, trozos.join('\n') + '\n');
    const r = await ejecutar('tesseract', [lista, 'stdout', '--psm', '10', '-c', 'tessedit_char_whitelist=0123456789'],
      { ms: 30000, env: { ...process.env, OMP_THREAD_LIMIT: '1' } });
    for (const f of [banda, lista, ...trozos]) fs.rmSync(f, { force: true });
    if (r.codigo !== 0) throw new Error(`tesseract falló: ${r.errores}`);
    return r.salida.replace(/\s+/g, '');
  }

  // The runs of columns of an image that are not all white, as [x, width].
  async baldosas(png) {
    const r = await ejecutar('convert', [png, '-colorspace', 'Gray', '-threshold', '98%', '-negate', '-scale', 'x1!',
      '-depth', '8', 'txt:-']);
    if (r.codigo !== 0) throw new Error(`convert falló: ${r.errores}`);
    const runs = [];
    let desde = null;
    let x = 0;
    for (const linea of r.salida.split('\n')) {
      const m = /^(\d+),0: \((\d+)/.exec(linea);
      if (!m) continue;
      x = Number(m[1]);
      const lleno = Number(m[2]) > 0;
      if (lleno && desde === null) desde = x;
      if (!lleno && desde !== null) {
        runs.push([desde, x - desde]);
        desde = null;
      }
    }
    if (desde !== null) runs.push([desde, x + 1 - desde]);
    return runs;
  }

  async leerImagen(png, { soloDigitos = false, conservar = false } = {}) {
    const grande = png.replace(/\.png$/, '-x2.png');
    await ejecutar('convert', [png, '-colorspace', 'Gray', '-resize', '200%', grande]);
    const args = [grande, 'stdout', '--psm', soloDigitos ? '7' : '3'];
    if (soloDigitos) args.push('-c', 'tessedit_char_whitelist=0123456789');
    const r = await ejecutar('tesseract', args, { ms: 30000, env: { ...process.env, OMP_THREAD_LIMIT: '1' } });
    if (!conservar) fs.rmSync(png, { force: true });
    fs.rmSync(grande, { force: true });
    if (r.codigo !== 0) throw new Error(`tesseract falló: ${r.errores}`);
    return r.salida;
  }

  // A pixel of the screen as [r, g, b].
  async pixel(x, y) {
    const r = await this.x('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'rgb:-'],
      { binario: true });
    return [...r.salida.subarray(0, 3)];
  }

  // ---- the stand-in ---------------------------------------------------------------------------

  control(metodo, ruta, cuerpo = null) {
    return new Promise((resolver, rechazar) => {
      const req = http.request({ host: '127.0.0.1', port: this.puertoControl, method: metodo,
        path: `/control/${ruta}`, timeout: 10000 }, (res) => {
        let texto = '';
        res.setEncoding('utf8');
        res.on('data', (d) => { texto += d; });
        res.on('end', () => {
          const datos = texto ? JSON.parse(texto) : null;
          if (res.statusCode !== 200) rechazar(new Error(`control ${metodo} ${ruta}: ${res.statusCode} ${texto}`));
          else resolver(datos);
        });
      });
      req.on('timeout', () => req.destroy(new Error('control: tiempo agotado')));
      req.on('error', rechazar);
      req.end(cuerpo === null ? undefined : JSON.stringify(cuerpo));
    });
  }

  // The stand-in's request log, one entry per answered request, oldest first.
  peticiones() {
    let texto = '';
    try { texto = fs.readFileSync(this.registro, 'utf8'); } catch { return []; }
    return texto.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }

  // A request to the service as the program makes it, e.g. to learn the PIN the screen must show.
  servicioGet(ruta, token) {
    return this.pedirServicio('GET', ruta, { token });
  }

  pedirServicio(metodo, ruta, { token = null, cuerpo = null } = {}) {
    const headers = { 'X-Orvane-Didurodo': '0.1.0' };
    if (token !== null) headers.Authorization = `Bearer ${token}`;
    if (cuerpo !== null) headers['Content-Type'] = 'application/json';
    return new Promise((resolver, rechazar) => {
      const req = https.request({ host: 'localhost', port: PUERTO_SERVICIO, method: metodo, path: BASE + ruta,
        ca: this.ca, agent: false, timeout: 10000, headers }, (res) => {
        let texto = '';
        res.setEncoding('utf8');
        res.on('data', (d) => { texto += d; });
        res.on('end', () => resolver({ estado: res.statusCode, datos: texto ? JSON.parse(texto) : null }));
      });
      req.on('timeout', () => req.destroy(new Error('servicio: tiempo agotado')));
      req.on('error', rechazar);
      req.end(cuerpo === null ? undefined : JSON.stringify(cuerpo));
    });
  }
}

// OCR of the big digit tiles now and then reads one digit too many or too few; the reading must
// be the PIN or one edit away from it (another PIN of six random digits almost never is).
function muestraPin(leido, pin) {
  if (leido === pin) return true;
  if (Math.abs(leido.length - pin.length) > 1) return false;
  const d = Array.from({ length: leido.length + 1 }, (_, i) => [i]);
  for (let j = 1; j <= pin.length; j++) d[0][j] = j;
  for (let i = 1; i <= leido.length; i++) {
    for (let j = 1; j <= pin.length; j++) {
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (leido[i - 1] === pin[j - 1] ? 0 : 1));
    }
  }
  return d[leido.length][pin.length] <= 1;
}

// The window with its frame sits in the middle of the work area, to the pixel (half a pixel of
// rounding on each axis).
function centrada(s) {
  const [ax, ay, aw, ah] = s.areaTrabajo;
  const m = s.marco;
  return Math.abs(m.x + m.ancho / 2 - (ax + aw / 2)) <= 1 && Math.abs(m.y + m.alto / 2 - (ay + ah / 2)) <= 1;
}

// The window manager carries out the move a moment after the window is raised and focused, so
// the resting place is awaited (bounded) before it is judged.
async function comprobarCentrada(e, ventana, s) {
  let ultimo = s;
  try {
    await esperar('la ventana centrada en el área de trabajo', async () => {
      ultimo = await e.estadoVentana(ventana);
      return centrada(ultimo);
    }, { ms: 3000 });
  } catch (err) {
    err.message += `\núltimo estado: ${JSON.stringify(ultimo)}`;
    throw err;
  }
}

module.exports = {
  Entorno, comprobarCentrada, ejecutar, esperar, esperarTexto, fatal, mantener, dormir, muestraPin, normal, ID_APP,
  TITULO_PRINCIPAL, PROGRAMA, FUENTES, ARRASTRAR,
};
