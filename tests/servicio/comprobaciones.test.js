// What the stand-in checks in each request, its log, CORS, injected faults and certificates.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const { after, before, beforeEach, describe, test } = require('node:test');
const {
  BASE, api, arrancarServicio, control, crearCertificados, enlazar, espera, pedir, sigueAbierta,
} = require('./arranque');

let srv;
before(async () => { srv = await arrancarServicio({ registro: 'registro.jsonl' }); });
after(() => srv.parar());
beforeEach(async () => { await control(srv, 'POST', 'reiniciar'); });

describe('lo que envía el programa', () => {
  test('cada fallo de cabeceras o cuerpo se rechaza con 400 y un texto, y queda en el registro', async () => {
    const token = await enlazar(srv);
    const bien = { 'X-Orvane-Didurodo': '0.1.0', 'Content-Type': 'application/json', Authorization: `Bearer ${token}` };
    const sin = (nombre) => Object.fromEntries(Object.entries(bien).filter(([k]) => k !== nombre));
    const getBien = sin('Content-Type');
    const casos = [
      ['sin versión', 'POST', 'latido', sin('X-Orvane-Didurodo'), '{}'],
      ['otra versión', 'POST', 'latido', { ...bien, 'X-Orvane-Didurodo': '0.0.9' }, '{}'],
      ['POST sin Content-Type', 'POST', 'latido', sin('Content-Type'), '{}'],
      ['POST con text/plain', 'POST', 'latido', { ...bien, 'Content-Type': 'text/plain' }, '{}'],
      ['POST sin cuerpo', 'POST', 'latido', bien, null],
      ['cuerpo que no es JSON', 'POST', 'desenlazar', bien, '{'],
      ['latido con cuerpo no vacío', 'POST', 'latido', bien, '{"a":1}'],
      ['sin Authorization', 'POST', 'latido', sin('Authorization'), '{}'],
      ['Authorization sin Bearer', 'POST', 'latido', { ...bien, Authorization: token }, '{}'],
      ['GET con Content-Type', 'GET', 'espera?tengo=', bien, null],
      ['GET con cuerpo', 'GET', 'espera?tengo=', { ...getBien, 'Content-Length': '2' }, '{}'],
      ['espera sin tengo', 'GET', 'espera', getBien, null],
      ['enlazar con Authorization', 'POST', 'enlazar', bien, '{"codigo_enlace":"ABCD-1234"}'],
      ['enlazar sin codigo_enlace', 'POST', 'enlazar', sin('Authorization'), '{}'],
    ];
    for (const [nombre, metodo, ruta, cabeceras, cuerpo] of casos) {
      const r = await pedir(srv, { metodo, ruta: `${BASE}/${ruta}`, cabeceras, cuerpo });
      assert.equal(r.estado, 400, nombre);
      assert.equal(typeof r.datos.error, 'string', nombre);
      assert.notEqual(r.datos.error, '', nombre);
    }
    const registro = (await control(srv, 'GET', 'registro')).datos;
    const rechazos = registro.filter((e) => e.estado === 400);
    assert.equal(rechazos.length, casos.length);
    assert.ok(rechazos.every((e) => typeof e.error === 'string'));

    // The same requests done right pass.
    assert.equal((await api(srv, 'latido', { token })).estado, 200);
    const abierta = espera(srv, token, ['otra']);
    assert.equal((await abierta).estado, 200);
  });

  test('el registro guarda método, ruta, las tres cabeceras y el estado, y nunca un token entero', async () => {
    const token = await enlazar(srv);
    await api(srv, 'latido', { token });
    await api(srv, 'codigo', { token, query: '?solicitud=s%209' });
    const registro = (await control(srv, 'GET', 'registro')).datos;
    assert.deepEqual(registro.map((e) => [e.metodo, e.ruta, e.estado]), [
      ['POST', `${BASE}/enlazar`, 200],
      ['POST', `${BASE}/latido`, 200],
      ['GET', `${BASE}/codigo?solicitud=s%209`, 404],
    ]);
    assert.deepEqual(registro[0].cabeceras,
      { 'x-orvane-didurodo': '0.1.0', 'content-type': 'application/json', authorization: null });
    assert.deepEqual(registro[2].cabeceras,
      { 'x-orvane-didurodo': '0.1.0', 'content-type': null, authorization: `Bearer ${token.slice(0, 4)}…` });
    assert.ok(!Number.isNaN(Date.parse(registro[0].tiempo)));

    const archivo = fs.readFileSync(srv.registro, 'utf8');
    assert.ok(archivo.trim().split('\n').every((l) => JSON.parse(l).metodo));
    for (const texto of [JSON.stringify(registro), archivo, srv.salida()]) {
      assert.ok(!texto.includes(token));
    }
  });

  test('rutas y métodos ajenos', async () => {
    const casos = [
      { metodo: 'GET', ruta: `${BASE}/latido`, estado: 405 },
      { metodo: 'POST', ruta: `${BASE}/espera?tengo=`, estado: 405 },
      { metodo: 'GET', ruta: `${BASE}/otra`, estado: 404 },
      { metodo: 'GET', ruta: '/', estado: 404 },
    ];
    for (const c of casos) {
      const r = await pedir(srv, { metodo: c.metodo, ruta: c.ruta, cabeceras: { 'X-Orvane-Didurodo': '0.1.0' } });
      assert.equal(r.estado, c.estado, `${c.metodo} ${c.ruta}`);
    }
  });
});

describe('CORS', () => {
  test('pre-vuelo y respuestas reflejan el Origin de la página', async () => {
    const origen = 'orvane://localhost';
    const pre = await pedir(srv, {
      metodo: 'OPTIONS', ruta: `${BASE}/latido`,
      cabeceras: {
        Origin: origen, 'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'authorization,content-type,x-orvane-didurodo',
      },
    });
    assert.ok(pre.estado === 204 || pre.estado === 200);
    assert.equal(pre.cabeceras['access-control-allow-origin'], origen);
    const permitidas = pre.cabeceras['access-control-allow-headers'].toLowerCase();
    for (const c of ['authorization', 'content-type', 'x-orvane-didurodo']) assert.ok(permitidas.includes(c), c);
    assert.match(pre.cabeceras['access-control-allow-methods'], /GET/);
    assert.match(pre.cabeceras['access-control-allow-methods'], /POST/);

    // Also on errors, so the page can read the service's text.
    const r = await pedir(srv, {
      metodo: 'POST', ruta: `${BASE}/latido`, cuerpo: '{}',
      cabeceras: { Origin: origen, 'X-Orvane-Didurodo': '0.1.0', 'Content-Type': 'application/json', Authorization: 'Bearer nadie-nadie' },
    });
    assert.equal(r.estado, 401);
    assert.equal(r.cabeceras['access-control-allow-origin'], origen);
  });
});

describe('fallos a petición', () => {
  test('forzar, retrasar y cortar se aplican las veces pedidas y luego todo vuelve a ir', async () => {
    const token = await enlazar(srv);
    const { datos: { id } } = await control(srv, 'POST', 'solicitud', { name: 'Ana' });
    const codigo = () => api(srv, 'codigo', { token, query: `?solicitud=${id}` });
    const latido = () => api(srv, 'latido', { token });

    await control(srv, 'POST', 'forzar', { endpoint: 'latido', estado: 500, veces: 2 });
    const estados = [];
    for (let i = 0; i < 3; i++) estados.push((await latido()).estado);
    assert.deepEqual(estados, [500, 500, 200]);

    await control(srv, 'POST', 'forzar', { endpoint: 'codigo', estado: 404, error: 'Ya no está' });
    assert.deepEqual(await codigo().then((r) => [r.estado, r.datos.error]), [404, 'Ya no está']);
    assert.equal((await codigo()).estado, 200);

    await control(srv, 'POST', 'forzar', { endpoint: '*', estado: 401 });
    const forzado = await espera(srv, token, []);
    assert.equal(forzado.estado, 401);
    assert.equal(typeof forzado.datos.error, 'string');
    assert.equal((await latido()).estado, 200); // forced only: the token still works

    await control(srv, 'POST', 'retrasar', { endpoint: 'latido', ms: 400 });
    let t = Date.now();
    assert.equal((await latido()).estado, 200);
    assert.ok(Date.now() - t >= 390);
    t = Date.now();
    await latido();
    assert.ok(Date.now() - t < 390);

    await control(srv, 'POST', 'cortar', { endpoint: 'codigo' });
    const cortada = await codigo();
    assert.ok(cortada.fallo, 'la conexión debía cortarse');
    assert.equal((await codigo()).estado, 200);

    const malos = [
      ['forzar', { endpoint: 'otro', estado: 500 }],
      ['forzar', { endpoint: 'latido', estado: 200 }],
      ['forzar', { endpoint: 'latido', estado: 500, veces: 0 }],
      ['retrasar', { endpoint: 'latido' }],
      ['cortar', { endpoint: 7 }],
    ];
    for (const [verbo, datos] of malos) {
      assert.equal((await control(srv, 'POST', verbo, datos)).estado, 400, `${verbo} ${JSON.stringify(datos)}`);
    }
  });
});

// A GET as the page sends it, given at once when the headers arrive; `fin` settles with the
// whole body and how many pieces it came in, `cortar` closes the connection from this side.
function pedirPorPiezas(srv, endpoint, token, query = '') {
  return new Promise((resolver, rechazar) => {
    const req = https.request({
      host: 'localhost', port: srv.puerto, path: `${BASE}/${endpoint}${query}`, ca: srv.ca, agent: false,
      headers: { 'X-Orvane-Didurodo': '0.1.0', Authorization: `Bearer ${token}` },
    }, (res) => {
      const piezas = [];
      const fin = new Promise((listo) => {
        res.on('data', (d) => piezas.push(d));
        res.on('end', () => listo({ texto: Buffer.concat(piezas).toString('utf8'), piezas: piezas.length }));
      });
      resolver({ estado: res.statusCode, cabeceras: res.headers, fin, cortar: () => req.destroy() });
    });
    req.on('error', rechazar);
    req.end();
  });
}

async function esperarRegistro(srv, que, ms = 5000) {
  const limite = Date.now() + ms;
  for (;;) {
    const entrada = (await control(srv, 'GET', 'registro')).datos.find(que);
    if (entrada) return entrada;
    if (Date.now() > limite) throw new Error('la entrada esperada no llegó al registro');
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe('cuerpos averiados', () => {
  test('atascado, goteado, basura y enorme, cada uno las veces pedidas', async () => {
    const token = await enlazar(srv);
    const { datos: { id } } = await control(srv, 'POST', 'solicitud', { name: 'Ana' });

    // A long poll already held gets it too: headers, then a body that never ends until the
    // screen closes the connection, which the log tells.
    const abierta = pedirPorPiezas(srv, 'espera', token, `?tengo=${id}`);
    assert.ok(await sigueAbierta(abierta));
    await control(srv, 'POST', 'cuerpo', { endpoint: 'espera', modo: 'atascar' });
    await control(srv, 'POST', 'solicitud', { name: 'Luis' });
    const atascada = await abierta;
    assert.equal(atascada.estado, 200);
    assert.ok(await sigueAbierta(atascada.fin), 'el cuerpo no termina');
    atascada.cortar();
    await esperarRegistro(srv, (e) => /cuerpo atascar: la pantalla cerró la conexión/.test(e.error ?? ''));
    assert.equal((await espera(srv, token, [id])).datos.solicitudes.length, 2, 'el fallo era de una vez');

    await control(srv, 'POST', 'cuerpo', { endpoint: 'codigo', modo: 'gotear', ms: 600 });
    const inicio = Date.now();
    const goteada = await pedirPorPiezas(srv, 'codigo', token, `?solicitud=${id}`);
    const { texto, piezas } = await goteada.fin;
    assert.ok(Date.now() - inicio >= 550, 'el cuerpo tarda lo pedido');
    assert.ok(piezas >= 2);
    assert.match(JSON.parse(texto).pin, /^\d{6}$/);

    await control(srv, 'POST', 'cuerpo', { endpoint: 'codigo', modo: 'basura', texto: '{"pin":"abc"}', veces: 2 });
    for (let i = 0; i < 2; i++) {
      assert.equal(await (await pedirPorPiezas(srv, 'codigo', token, `?solicitud=${id}`)).fin.then((r) => r.texto), '{"pin":"abc"}');
    }

    const bytes = 3 * 1024 * 1024;
    for (const trozado of [false, true]) {
      await control(srv, 'POST', 'cuerpo', { endpoint: 'codigo', modo: 'enorme', bytes, trozado });
      const enorme = await pedirPorPiezas(srv, 'codigo', token, `?solicitud=${id}`);
      assert.equal(enorme.cabeceras['content-length'], trozado ? undefined : String(bytes));
      assert.equal((await enorme.fin).texto.length, bytes);
    }
    assert.match((await pedirPorPiezas(srv, 'codigo', token, `?solicitud=${id}`).then((r) => r.fin)).texto, /"pin"/);

    const malos = [
      { endpoint: 'codigo', modo: 'otro' },
      { endpoint: 'codigo', modo: 'gotear' },
      { endpoint: 'codigo', modo: 'basura' },
      { endpoint: 'codigo', modo: 'enorme', bytes: 0 },
      { endpoint: 'nada', modo: 'atascar' },
    ];
    for (const datos of malos) assert.equal((await control(srv, 'POST', 'cuerpo', datos)).estado, 400, JSON.stringify(datos));
  });
});

describe('certificados y control', () => {
  test('el certificado vale para localhost y 127.0.0.1 y el script no lo rehace', async () => {
    for (const host of ['localhost', '127.0.0.1']) {
      const r = await pedir(srv, { host, ruta: `${BASE}/latido`, cabeceras: {} });
      assert.equal(r.fallo, undefined, host);
      assert.equal(r.estado, 405);
    }
    const archivos = ['ca.pem', 'ca.key', 'servidor.pem', 'servidor.key'];
    const antes = archivos.map((a) => fs.readFileSync(path.join(srv.certs, a), 'utf8'));
    crearCertificados(srv.certs);
    assert.deepEqual(archivos.map((a) => fs.readFileSync(path.join(srv.certs, a), 'utf8')), antes);
    assert.equal(fs.statSync(path.join(srv.certs, 'servidor.key')).mode & 0o077, 0);
  });

  test('el control no atiende a páginas de un navegador', async () => {
    const r = await control(srv, 'POST', 'codigo-enlace', undefined, { Origin: 'https://ejemplo.com' });
    assert.equal(r.estado, 403);
    const h = await control(srv, 'GET', 'estado', undefined, { Host: 'ejemplo.com' });
    assert.equal(h.estado, 403);
  });
});
