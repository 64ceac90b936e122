#!/usr/bin/env node
// Checks that every include of our own C++ runs one way through the house:
//
//   shell (src/*, config/)  ->  framework (src/marco/)  <-  backends (src/plataforma/linux/, windows/)
//
// The framework owns the platform interface (marco/plataforma.h) and knows no backend; a backend
// sees of the framework only that interface and the value types it names, and never the shell or
// the other backend. Only a backend includes its system's headers. Each include against this
// order is printed with its file and line, and the check fails.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const raiz = path.resolve(__dirname, '..');
// Where the build looks for a quoted include, after the including file's own folder.
const CARPETAS_INCLUDE = ['src', 'config'];
const CONTRATO = ['src/marco/plataforma.h', 'src/marco/configuracion.h', 'src/marco/resultado.h'];
const SISTEMA = {
  linux: /^(gtk|gdk|gdk-pixbuf|gio|glib|webkit2|X11)[/.-]/,
  windows: /^(windows|shellapi|shlobj|knownfolders|dpapi|winver|wincrypt|winreg|process)\.h$/i,
};
const NOMBRES = {
  shell: 'the shell',
  marco: 'the framework',
  linux: 'the Linux backend',
  windows: 'the Windows backend',
};

function capa(rel) {
  if (rel.startsWith('src/marco/')) return 'marco';
  if (rel.startsWith('src/plataforma/linux/')) return 'linux';
  if (rel.startsWith('src/plataforma/windows/')) return 'windows';
  if (/^(src|config)\/[^/]+$/.test(rel)) return 'shell';
  return null;
}

function admitida(desde, hacia, rel) {
  if (desde === 'shell') return hacia === 'shell' || hacia === 'marco';
  if (desde === 'marco') return hacia === 'marco';
  return hacia === desde || CONTRATO.includes(rel);
}

function archivos(carpeta) {
  const r = [];
  for (const e of fs.readdirSync(path.join(raiz, carpeta), { withFileTypes: true })) {
    const rel = `${carpeta}/${e.name}`;
    if (e.isDirectory()) r.push(...archivos(rel));
    else if (/\.(cpp|h)$/.test(e.name)) r.push(rel);
  }
  return r;
}

function resolver(rel, incluido) {
  for (const base of [path.dirname(rel), ...CARPETAS_INCLUDE]) {
    const candidato = path.posix.normalize(`${base}/${incluido}`);
    if (fs.existsSync(path.join(raiz, candidato))) return candidato;
  }
  return null;
}

const faltas = [];
for (const rel of CARPETAS_INCLUDE.flatMap(archivos).sort()) {
  const desde = capa(rel);
  const lineas = fs.readFileSync(path.join(raiz, rel), 'utf8').split('\n');
  lineas.forEach((linea, i) => {
    const m = /^\s*#\s*include\s*([<"])([^>"]+)[>"]/.exec(linea);
    if (!m) return;
    const donde = `${rel}:${i + 1}: ${m[1]}${m[2]}${m[1] === '"' ? '"' : '>'}`;
    if (!desde) return faltas.push(`${donde}: the file lies in no layer of the house`);
    if (m[1] === '<') {
      for (const [backend, patron] of Object.entries(SISTEMA)) {
        if (backend !== desde && patron.test(m[2])) faltas.push(`${donde}: only ${NOMBRES[backend]} includes that`);
      }
      return;
    }
    const destino = resolver(rel, m[2]);
    if (!destino) return faltas.push(`${donde}: no such header in ${CARPETAS_INCLUDE.join(' or ')}`);
    const hacia = capa(destino);
    if (admitida(desde, hacia, destino)) return;
    if (hacia === 'marco' && desde in SISTEMA) {
      faltas.push(`${donde}: of the framework, a backend includes only ${CONTRATO.join(', ')}`);
    } else {
      faltas.push(`${donde}: ${NOMBRES[desde]} may not include ${hacia ? NOMBRES[hacia] : destino}`);
    }
  });
}

if (faltas.length) {
  for (const f of faltas) console.error(f);
  console.error(`${faltas.length} include(s) against the order shell -> marco <- backends`);
  process.exit(1);
}
console.log('includes follow the order shell -> marco <- backends');
