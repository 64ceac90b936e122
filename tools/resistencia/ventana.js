// The main window's maps and unmaps as the X server saw them. xev reports them; their moment is
// taken from the server's own clock (the time of the property change the window manager makes
// right after), carried over to this machine's clock, so a slow observer on a busy machine never
// makes the program look late.
'use strict';

const { EventEmitter } = require('node:events');
const { esperar } = require('../../tests/e2e/entorno');

const MARCA = '_ORVANE_RESISTENCIA';
// The server's clock and the wall clock drift apart slowly; only recent pairs of them count.
const VIGENCIA_DESFASE_MS = 5 * 60 * 1000;

class ObservadorVentana extends EventEmitter {
  constructor(entorno, ventana) {
    super();
    this.e = entorno;
    this.ventana = ventana;
    this.inicial = false;
    this.cambios = []; // {t: wall-clock ms, mapeada}, oldest first
    this.sinHora = []; // maps and unmaps awaiting the server time of the next property change
    this.desfases = []; // {recibido, desfase}: wall clock minus server clock, as seen
    this.pendiente = '';
    this.enPropiedad = false;
    this.marcaEsperada = null; // resolver of the mark being awaited
    this.cola = Promise.resolve();
  }

  async iniciar() {
    this.proceso = this.e.lanzar('xev', 'stdbuf', ['-oL', 'xev', '-id', String(this.ventana), '-event', 'structure',
      '-event', 'property'], { env: this.e.envX() });
    this.proceso.hijo.stdout.on('data', (d) => this.leer(String(d)));
    // Once a mark comes back xev is listening; the state read then is the starting one.
    await esperar('xev escuchando la ventana', () => this.enCola(() => this.marcar(500)), { ms: 30000, cada: 0 });
    this.inicial = (await this.e.estadoVentana(this.ventana)).mapeada;
  }

  // xev writes an event as a first line and indented continuation lines; a property change's
  // time stands on its second line.
  leer(texto) {
    const recibido = Date.now();
    this.pendiente += texto;
    let fin;
    while ((fin = this.pendiente.indexOf('\n')) >= 0) {
      const linea = this.pendiente.slice(0, fin);
      this.pendiente = this.pendiente.slice(fin + 1);
      this.linea(linea, recibido);
    }
  }

  linea(linea, recibido) {
    if (/^(Map|Unmap)Notify event, serial \d+, synthetic NO/.test(linea)) {
      this.sinHora.push(linea.startsWith('Map'));
      this.enPropiedad = false;
      return;
    }
    if (!/^\s/.test(linea)) {
      this.enPropiedad = linea.startsWith('PropertyNotify event');
      return;
    }
    const m = this.enPropiedad && /^\s+atom 0x[0-9a-f]+ \(([^)]*)\), time (\d+)/.exec(linea);
    if (!m) return;
    this.enPropiedad = false;
    const servidor = Number(m[2]);
    this.desfases.push({ recibido, desfase: recibido - servidor });
    const viejo = recibido - VIGENCIA_DESFASE_MS;
    while (this.desfases.length > 1 && this.desfases[0].recibido < viejo) this.desfases.shift();
    if (this.sinHora.length) {
      const t = servidor + this.desfase();
      for (const mapeada of this.sinHora) this.cambios.push({ t, mapeada });
      this.sinHora = [];
      this.emit('cambio');
    }
    if (m[1] === MARCA && this.marcaEsperada) {
      const resolver = this.marcaEsperada;
      this.marcaEsperada = null;
      resolver();
    }
  }

  // The least gap seen is the one with the least delay in reaching us.
  desfase() {
    return Math.min(...this.desfases.map((d) => d.desfase));
  }

  // Waits until every map and unmap that happened before the call has been heard and dated.
  sincronizar() {
    return this.enCola(async () => {
      // Bounded only so that a vanished window (the program died) cannot hang the soak.
      if (!(await this.marcar(60000))) throw new Error('la marca puesta en la ventana no volvió');
    });
  }

  // Sets the mark on the window; true once its change has come back within `ms`.
  async marcar(ms) {
    let resolver;
    const vuelta = new Promise((r) => { resolver = r; this.marcaEsperada = () => r(true); });
    const reloj = setTimeout(() => resolver(false), ms);
    const r = await this.e.x('xprop', ['-id', String(this.ventana), '-f', MARCA, '32c', '-set', MARCA, '1']);
    if (r.codigo !== 0) resolver(false);
    const vuelto = await vuelta;
    clearTimeout(reloj);
    this.marcaEsperada = null;
    if (r.codigo !== 0) throw new Error(`xprop no pudo marcar la ventana: ${r.errores}`);
    return vuelto;
  }

  enCola(hacer) {
    const paso = this.cola.then(hacer);
    this.cola = paso.catch(() => {});
    return paso;
  }

  mapeadaEn(t) {
    let mapeada = this.inicial;
    for (const c of this.cambios) {
      if (c.t > t) break;
      mapeada = c.mapeada;
    }
    return mapeada;
  }

  mapeadaAhora() {
    return this.cambios.length ? this.cambios[this.cambios.length - 1].mapeada : this.inicial;
  }

  // Mapped at some moment of [desde, hasta].
  mapeadaEntre(desde, hasta) {
    return this.mapeadaEn(desde) || this.cambios.some((c) => c.mapeada && c.t > desde && c.t <= hasta);
  }

  // Mapped all along [desde, hasta].
  mapeadaDurante(desde, hasta) {
    return this.mapeadaEn(desde) && !this.cambios.some((c) => !c.mapeada && c.t > desde && c.t <= hasta);
  }

  // The next change heard, or null after `ms`.
  siguienteCambio(ms) {
    return new Promise((resolver) => {
      const alCambio = () => { clearTimeout(reloj); resolver(true); };
      const reloj = setTimeout(() => { this.off('cambio', alCambio); resolver(null); }, ms);
      this.once('cambio', alCambio);
    });
  }
}

module.exports = { ObservadorVentana };
