// Shared by the stand-in's tests: makes certificates in a temp folder, starts the stand-in on
// free ports and talks to it the way the program does.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');

const RAIZ = path.resolve(__dirname, '..', '..');
const CREAR = path.join(RAIZ, 'tools', 'servicio', 'crear_certificados.sh');
const SERVICIO = path.join(RAIZ, 'tools', 'servicio', 'servicio.js');
const BASE = '/api/fichaje/pantalla';

function crearCertificados(carpeta) {
  return execFileSync('sh', [CREAR, carpeta], { encoding: 'utf8' });
}

async function arrancarServicio({ registro = null } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'servicio-prueba-'));
  const certs = path.join(dir, 'certs');
  crearCertificados(certs);
  const args = [SERVICIO, '--cert', path.join(certs, 'servidor.pem'), '--key',
    path.join(certs, 'servidor.key'), '--puerto', '0', '--control', '0'];
  if (registro) args.push('--registro', path.join(dir, registro));
  const hijo = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let salida = '';
  hijo.stdout.on('data', (d) => { salida += d; });
  hijo.stderr.on('data', (d) => { salida += d; });

  const inicio = Date.now();
  let m;
  while (!(m = /https:\/\/localhost:(\d+)[^]*127\.0\.0\.1:(\d+)\/control[^]*Código de enlace: ([A-Z]{4}-\d{4})/.exec(salida))) {
    if (hijo.exitCode !== null || Date.now() - inicio > 10000) {
      hijo.kill();
      throw new Error(`el servicio no arrancó:\n${salida}`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
  return {
    dir,
    certs,
    puerto: Number(m[1]),
    control: Number(m[2]),
    codigoInicial: m[3],
    ca: fs.readFileSync(path.join(certs, 'ca.pem')),
    registro: registro ? path.join(dir, registro) : null,
    salida: () => salida,
    parar() {
      hijo.kill();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// One HTTPS request checked against the test CA. Gives {estado, cabeceras, datos} or, when the
// connection fails, {fallo: error}.
function pedir(srv, { metodo = 'GET', ruta, cabeceras = {}, cuerpo = null, host = 'localhost' }) {
  return new Promise((resolver) => {
    const req = https.request({
      host, port: srv.puerto, method: metodo, path: ruta, headers: cabeceras, ca: srv.ca,
      servername: host === 'localhost' ? 'localhost' : undefined, agent: false,
    }, (res) => {
      let texto = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { texto += d; });
      res.on('end', () => {
        let datos = null;
        try { datos = texto ? JSON.parse(texto) : null; } catch { datos = texto; }
        resolver({ estado: res.statusCode, cabeceras: res.headers, datos });
      });
    });
    req.on('error', (fallo) => resolver({ fallo }));
    if (cuerpo !== null) req.write(cuerpo);
    req.end();
  });
}

// A request as the page sends it: version header; JSON body and Content-Type on POST only;
// Authorization when a token is given.
function api(srv, endpoint, { token = null, cuerpo, query = '' } = {}) {
  const post = ['enlazar', 'latido', 'desenlazar'].includes(endpoint);
  const cabeceras = { 'X-Orvane-Didurodo': '0.1.0' };
  if (post) cabeceras['Content-Type'] = 'application/json';
  if (token) cabeceras.Authorization = `Bearer ${token}`;
  return pedir(srv, {
    metodo: post ? 'POST' : 'GET',
    ruta: `${BASE}/${endpoint}${query}`,
    cabeceras,
    cuerpo: post ? JSON.stringify(cuerpo ?? {}) : null,
  });
}

function control(srv, metodo, ruta, datos, cabeceras = {}) {
  return new Promise((resolver, rechazar) => {
    const cuerpo = datos === undefined ? '' : JSON.stringify(datos);
    const req = http.request({
      host: '127.0.0.1', port: srv.control, method: metodo, path: `/control/${ruta}`,
      headers: { 'Content-Length': Buffer.byteLength(cuerpo), ...cabeceras }, agent: false,
    }, (res) => {
      let texto = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { texto += d; });
      res.on('end', () => resolver({ estado: res.statusCode, datos: JSON.parse(texto) }));
    });
    req.on('error', rechazar);
    req.end(cuerpo);
  });
}

async function enlazar(srv) {
  const { datos } = await control(srv, 'POST', 'codigo-enlace');
  const r = await api(srv, 'enlazar', { cuerpo: { codigo_enlace: datos.codigo } });
  if (r.estado !== 200) throw new Error(`enlazar: ${r.estado} ${JSON.stringify(r.datos)}`);
  return r.datos.token;
}

function espera(srv, token, ids) {
  return api(srv, 'espera', { token, query: `?tengo=${encodeURIComponent(ids.join(','))}` });
}

// Whether a promise is still pending after ms (a held long poll).
async function sigueAbierta(promesa, ms = 300) {
  const marca = Symbol('abierta');
  const r = await Promise.race([promesa, new Promise((res) => setTimeout(() => res(marca), ms))]);
  return r === marca;
}

module.exports = {
  BASE, CREAR, arrancarServicio, crearCertificados, pedir, api, control, enlazar, espera, sigueAbierta,
};
