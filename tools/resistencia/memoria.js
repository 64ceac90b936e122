// What the kernel counts for the program and the WebKit processes it started: resident and
// proportional memory, threads and open files; a row of the table per sample, and the growth
// from the first sample after warm-up to the last, also per 100 codes the page received.
'use strict';

const fs = require('node:fs');

const TIPOS = [
  ['programa', /^orvane-didurodo/],
  ['web', /^WebKitWebProces/],
  ['red', /^WebKitNetworkPr/],
];

function leer(ruta) {
  try {
    return fs.readFileSync(ruta, 'utf8');
  } catch {
    return null;
  }
}

// {nombre, padre} from /proc/PID/stat; the name may hold spaces and parentheses.
function estadoDe(pid) {
  const stat = leer(`/proc/${pid}/stat`);
  if (!stat) return null;
  const cierre = stat.lastIndexOf(')');
  const campos = stat.slice(cierre + 2).split(' ');
  return { nombre: stat.slice(stat.indexOf('(') + 1, cierre), padre: Number(campos[1]) };
}

function hijosDe(pid) {
  const hijos = [];
  for (const entrada of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entrada)) continue;
    const e = estadoDe(entrada);
    if (e && e.padre === pid) hijos.push(Number(entrada));
  }
  return hijos;
}

function kb(texto, clave) {
  const m = new RegExp(`^${clave}:\\s+(\\d+) kB`, 'm').exec(texto || '');
  return m ? Number(m[1]) : null;
}

function medirProceso(pid) {
  const e = estadoDe(pid);
  const resumen = leer(`/proc/${pid}/smaps_rollup`);
  const status = leer(`/proc/${pid}/status`);
  if (!e || !resumen || !status) return null;
  let archivos = null;
  try {
    archivos = fs.readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    // gone meanwhile
  }
  const tipo = (TIPOS.find(([, patron]) => patron.test(e.nombre)) || [e.nombre])[0];
  const hilos = /^Threads:\s+(\d+)/m.exec(status);
  return {
    tipo,
    pid,
    pss: kb(resumen, 'Pss'),
    rss: kb(resumen, 'Rss'),
    // Pages of this process alone: unlike PSS, it does not move when other programs map the same libraries.
    uss: kb(resumen, 'Private_Clean') + kb(resumen, 'Private_Dirty'),
    hilos: hilos ? Number(hilos[1]) : null,
    archivos,
  };
}

// The program and its direct children (WebKit starts its processes itself).
function medir(pid) {
  return [pid, ...hijosDe(pid)].map(medirProceso).filter(Boolean);
}

// The least-squares slope of y over x for points [x, y]; null with fewer than two distinct x.
function pendiente(puntos) {
  const n = puntos.length;
  if (n < 2) return null;
  const mx = puntos.reduce((a, [x]) => a + x, 0) / n;
  const my = puntos.reduce((a, [, y]) => a + y, 0) / n;
  let sxy = 0;
  let sxx = 0;
  for (const [x, y] of puntos) {
    sxy += (x - mx) * (y - my);
    sxx += (x - mx) ** 2;
  }
  return sxx > 0 ? sxy / sxx : null;
}

// ---- the table ------------------------------------------------------------------------------

const mb = (k) => (k / 1024).toFixed(1);
// Per kind of process: memory in MB, then counts.
const COLUMNAS = [
  ['PSS', 'pss', mb, 8],
  ['RSS', 'rss', mb, 7],
  ['USS', 'uss', mb, 7],
  ['hilos', 'hilos', String, 5],
  ['fds', 'archivos', String, 4],
];
const ANCHO_GRUPO = COLUMNAS.reduce((a, [, , , ancho]) => a + ancho + 1, 0) - 1;
const CUENTAS = [['pedidas', 'pedidas'], ['vistas', 'vistas'], ['fichajes', 'fichajes'], ['idas', 'idas'],
  ['fallos', 'fallos'], ['códigos', 'codigos']];

// Per kind: the sum over its processes (a kind may have more than one).
function porTipo(procesos) {
  const suma = new Map();
  for (const p of procesos) {
    const s = suma.get(p.tipo) || { pss: 0, rss: 0, uss: 0, hilos: 0, archivos: 0 };
    for (const [, clave] of COLUMNAS) s[clave] += p[clave] || 0;
    suma.set(p.tipo, s);
  }
  return suma;
}

function total(suma) {
  const t = { pss: 0, rss: 0, uss: 0, hilos: 0, archivos: 0 };
  for (const s of suma.values()) for (const [, clave] of COLUMNAS) t[clave] += s[clave];
  return t;
}

class Tabla {
  constructor(escribir) {
    this.escribir = escribir;
    this.filas = []; // {t (ms since start), cuentas, procesos}
    this.tipos = TIPOS.map(([t]) => t);
  }

  cabecera() {
    const izquierda = ['min'.padStart(6), ...CUENTAS.map(([n]) => n)].join(' ');
    const grupo = (nombre) => `${nombre.padEnd(ANCHO_GRUPO)}`;
    const columnas = COLUMNAS.map(([n, , , ancho]) => n.padStart(ancho)).join(' ');
    const unidades = COLUMNAS.map(([, , f, ancho]) => (f === mb ? 'MB' : '').padStart(ancho)).join(' ');
    const hueco = ' '.repeat(izquierda.length);
    return [
      `${hueco} | ${[...this.tipos, 'total'].map(grupo).join(' | ')}`,
      `${izquierda} | ${[...this.tipos, 'total'].map(() => columnas).join(' | ')}`,
      `${hueco} | ${[...this.tipos, 'total'].map(() => unidades).join(' | ')}`,
    ].map((l) => l.trimEnd()).join('\n');
  }

  anadir(t, cuentas, procesos) {
    const fila = { t, cuentas, procesos };
    this.filas.push(fila);
    if (this.filas.length === 1) this.escribir(this.cabecera());
    this.escribir(this.formatear(fila));
  }

  formatear({ t, cuentas, procesos }) {
    const suma = porTipo(procesos);
    const minuto = `${Math.floor(t / 60000)}:${String(Math.floor((t % 60000) / 1000)).padStart(2, '0')}`;
    const izquierda = [minuto.padStart(6), ...CUENTAS.map(([n, clave]) => String(cuentas[clave]).padStart(n.length))];
    const grupo = (s) => COLUMNAS.map(([, clave, f, ancho]) => (s ? f(s[clave]) : '-').padStart(ancho)).join(' ');
    const otros = [...suma.keys()].filter((tipo) => !this.tipos.includes(tipo));
    const extra = otros.length ? ` | otros: ${otros.join(', ')}` : '';
    return `${izquierda.join(' ')} | ${this.tipos.map((tipo) => grupo(suma.get(tipo))).join(' | ')} | ` +
      `${grupo(total(suma))}${extra}`;
  }

  // The growth of each kind from the first sample at or after `calentamientoMs` to the last.
  resumen(calentamientoMs) {
    const desde = this.filas.find((f) => f.t >= calentamientoMs);
    const hasta = this.filas[this.filas.length - 1];
    if (!desde || !hasta || hasta === desde) {
      return 'Sin muestras suficientes tras el calentamiento para medir el crecimiento.';
    }
    const horas = (hasta.t - desde.t) / 3600000;
    const a = porTipo(desde.procesos);
    const b = porTipo(hasta.procesos);
    const lineas = [
      `Crecimiento tras el calentamiento, de la muestra del minuto ${(desde.t / 60000).toFixed(1)} ` +
      `a la del minuto ${(hasta.t / 60000).toFixed(1)}:`,
    ];
    const cero = { pss: 0, rss: 0, uss: 0, hilos: 0, archivos: 0 };
    const fila = (nombre, x = cero, y = cero) => {
      const memoria = COLUMNAS.filter(([, , f]) => f === mb).map(([n, clave]) => {
        const d = y[clave] - x[clave];
        return `${n} ${mb(x[clave])} -> ${mb(y[clave])} MB (${d >= 0 ? '+' : ''}${mb(d)}, ` +
          `${(d / 1024 / horas).toFixed(1)} MB/h)`;
      });
      lineas.push(`  ${nombre.padEnd(9)} ${memoria.join('; ')}; hilos ${x.hilos} -> ${y.hilos}; ` +
        `fds ${x.archivos} -> ${y.archivos}`);
    };
    for (const tipo of this.tipos) fila(tipo, a.get(tipo), b.get(tipo));
    fila('total', total(a), total(b));
    lineas.push(this.porCodigos(this.filas.filter((f) => f.t >= desde.t)));
    return lineas.join('\n');
  }

  // What each kind keeps of the codes the page drew: the least-squares slope of its memory over
  // the count of codes, across the samples after warm-up, per 100 codes.
  porCodigos(filas) {
    const codigos = filas.map((f) => f.cuentas.codigos);
    const n = codigos[codigos.length - 1] - codigos[0];
    if (!(n > 0)) return 'Ningún código tras el calentamiento: sin crecimiento por código.';
    const lineas = [`Por 100 códigos tras el calentamiento (${n} códigos, pendiente sobre ${filas.length} ` +
      'muestras):'];
    for (const tipo of this.tipos) {
      const memoria = COLUMNAS.filter(([, , f]) => f === mb).map(([nombre, clave]) => {
        const p = pendiente(filas.map((f) => [f.cuentas.codigos, (porTipo(f.procesos).get(tipo) || {})[clave] || 0]));
        return `${nombre} ${p >= 0 ? '+' : ''}${mb(100 * p)} MB`;
      });
      lineas.push(`  ${tipo.padEnd(9)} ${memoria.join('; ')}`);
    }
    return lineas.join('\n');
  }
}

module.exports = { medir, pendiente, Tabla };
