// The road of one screen through the stand-in: link, heartbeat, long poll, code, clock-in and
// unlink.
'use strict';

const assert = require('node:assert/strict');
const { after, before, beforeEach, describe, test } = require('node:test');
const { api, arrancarServicio, control, enlazar, espera, sigueAbierta } = require('./arranque');

let srv;
before(async () => { srv = await arrancarServicio(); });
after(() => srv.parar());
beforeEach(async () => { await control(srv, 'POST', 'reiniciar'); });

describe('enlazar y latido', () => {
  test('un código de enlace da token y nombres una sola vez', async () => {
    const { datos: { codigo } } = await control(srv, 'POST', 'codigo-enlace');
    assert.match(codigo, /^[A-Z]{4}-\d{4}$/);
    const estado = (await control(srv, 'GET', 'estado')).datos;
    const emitido = estado.codigos_enlace.find((c) => c.codigo === codigo);
    assert.ok(emitido.caduca_en_s > 895 && emitido.caduca_en_s <= 900);

    const r = await api(srv, 'enlazar', { cuerpo: { codigo_enlace: codigo } });
    assert.equal(r.estado, 200);
    assert.match(r.datos.token, /^[A-Za-z0-9_-]{40,}$/);
    for (const clave of ['org', 'local', 'pantalla']) {
      assert.equal(typeof r.datos[clave].name, 'string');
      assert.notEqual(r.datos[clave].name, '');
    }

    const otra = await api(srv, 'enlazar', { cuerpo: { codigo_enlace: codigo } });
    assert.equal(otra.estado, 404);
    assert.match(otra.datos.error, /código/);
    const mal = await api(srv, 'enlazar', { cuerpo: { codigo_enlace: 'abcd-1234' } });
    assert.equal(mal.estado, 400);

    // Two links give two tokens; the control surface shows them masked only.
    const segundo = await enlazar(srv);
    assert.notEqual(segundo, r.datos.token);
    const texto = JSON.stringify((await control(srv, 'GET', 'estado')).datos);
    assert.ok(!texto.includes(r.datos.token) && !texto.includes(segundo));
    assert.ok(texto.includes(r.datos.token.slice(0, 4) + '…'));
  });

  test('el latido trae el registro y el interruptor «Código del ordenador»', async () => {
    const token = await enlazar(srv);
    const valores = [];
    for (const activo of [null, false, true]) {
      if (activo !== null) await control(srv, 'POST', 'codigo-pc', { activo });
      const r = await api(srv, 'latido', { token });
      assert.equal(r.estado, 200);
      assert.deepEqual(Object.keys(r.datos).sort(), ['codigo_pc_activo', 'local', 'org', 'pantalla']);
      valores.push(r.datos.codigo_pc_activo);
    }
    assert.deepEqual(valores, [true, false, true]);
    assert.equal((await control(srv, 'POST', 'codigo-pc', { activo: 'no' })).estado, 400);
  });
});

describe('espera larga', () => {
  test('se queda abierta mientras nada cambia y responde en cuanto cambia la lista', async () => {
    const token = await enlazar(srv);
    const primera = espera(srv, token, []);
    assert.ok(await sigueAbierta(primera));
    const { datos: { id } } = await control(srv, 'POST', 'solicitud', { name: 'Ana María' });
    const r = await primera;
    assert.equal(r.estado, 200);
    assert.equal(r.datos.solicitudes.length, 1);
    assert.equal(r.datos.solicitudes[0].id, id);
    assert.equal(r.datos.solicitudes[0].empleada.name, 'Ana María');
    assert.match(r.datos.solicitudes[0].empleada.color_hex, /^#[0-9a-fA-F]{6}$/);
    assert.deepEqual(r.datos.fichadas, []);

    const { datos: { id: id2 } } = await control(srv, 'POST', 'solicitud', { name: 'Luis', color_hex: '#abc' });
    // `tengo` travels as one URI component ("s1%2Cs2"); order counts.
    const casos = [
      { tengo: [], abierta: false },
      { tengo: [id], abierta: false },
      { tengo: [id2, id], abierta: false },
      { tengo: [id, id2], abierta: true },
    ];
    for (const caso of casos) {
      const p = espera(srv, token, caso.tengo);
      assert.equal(await sigueAbierta(p), caso.abierta, `tengo=${caso.tengo}`);
      if (caso.abierta) {
        await control(srv, 'DELETE', `solicitud/${id}`);
        const fin = await p;
        assert.deepEqual(fin.datos.solicitudes.map((s) => s.id), [id2]);
        assert.equal(fin.datos.solicitudes[0].empleada.color_hex, '#abc');
      }
    }
    assert.equal((await control(srv, 'DELETE', `solicitud/${id}`)).estado, 404);
  });

  test('un fichaje se informa al momento y sigue en las respuestas del minuto siguiente', async () => {
    const token = await enlazar(srv);
    const otro = await enlazar(srv);
    const { datos: { id } } = await control(srv, 'POST', 'solicitud', { name: 'Marta' });
    const abierta = espera(srv, token, [id]);
    assert.ok(await sigueAbierta(abierta));
    assert.equal((await control(srv, 'POST', `fichar/${id}`)).estado, 200);
    const r = await abierta;
    assert.deepEqual(r.datos, { solicitudes: [], fichadas: [{ id, name: 'Marta' }] });

    // Already told: this screen's next poll is held, and still carries the clock-in.
    const siguiente = espera(srv, token, []);
    assert.ok(await sigueAbierta(siguiente));
    const { datos: { id: id2 } } = await control(srv, 'POST', 'solicitud', { name: 'Luis' });
    const r2 = await siguiente;
    assert.deepEqual(r2.datos.solicitudes.map((s) => s.id), [id2]);
    assert.deepEqual(r2.datos.fichadas, [{ id, name: 'Marta' }]);

    // Another screen that has not heard of it yet gets it at once.
    const r3 = espera(srv, otro, [id2]);
    assert.equal(await sigueAbierta(r3), false);
    assert.deepEqual((await r3).datos.fichadas, [{ id, name: 'Marta' }]);

    assert.equal((await control(srv, 'POST', `fichar/${id}`)).estado, 404);
  });
});

describe('código', () => {
  test('seis cifras por periodo de 30 s, con su ventana y su cambio', async () => {
    const token = await enlazar(srv);
    const { datos: { id } } = await control(srv, 'POST', 'solicitud', { name: 'Ana' });
    const antes = Date.now();
    const a = await api(srv, 'codigo', { token, query: `?solicitud=${encodeURIComponent(id)}` });
    const despues = Date.now();
    const b = await api(srv, 'codigo', { token, query: `?solicitud=${encodeURIComponent(id)}` });

    assert.equal(a.estado, 200);
    const c = a.datos;
    assert.match(c.pin, /^\d{6}$/);
    assert.ok(c.ventana >= Math.floor(antes / 30000) && c.ventana <= Math.floor(despues / 30000));
    assert.ok(c.cambia_en_ms > 0 && c.cambia_en_ms <= 30000);
    // The change falls on the end of the period the answer names.
    const fin = (c.ventana + 1) * 30000;
    assert.ok(fin - c.cambia_en_ms >= antes - 5 && fin - c.cambia_en_ms <= despues + 5);
    assert.equal(c.caduca_en_s, Math.ceil(c.cambia_en_ms / 1000));
    assert.equal(typeof c.payload_qr, 'string');
    if (b.datos.ventana === c.ventana) assert.equal(b.datos.pin, c.pin);
    // The control port tells the same PIN for that period, and the current one by default.
    assert.deepEqual((await control(srv, 'GET', `pin/${id}?ventana=${c.ventana}`)).datos,
      { id, ventana: c.ventana, pin: c.pin });
    const ahora = await control(srv, 'GET', `pin/${id}`);
    assert.equal(ahora.datos.pin, (await control(srv, 'GET', `pin/${id}?ventana=${ahora.datos.ventana}`)).datos.pin);
    assert.equal((await control(srv, 'GET', `pin/${id}?ventana=-1`)).estado, 400);

    const casos = [
      { query: '?solicitud=no-existe', estado: 404 },
      { query: '?solicitud=', estado: 400 },
      { query: '', estado: 400 },
    ];
    for (const caso of casos) {
      const r = await api(srv, 'codigo', { token, query: caso.query });
      assert.equal(r.estado, caso.estado, caso.query);
      assert.equal(typeof r.datos.error, 'string');
    }
    await control(srv, 'DELETE', `solicitud/${id}`);
    const ida = await api(srv, 'codigo', { token, query: `?solicitud=${id}` });
    assert.equal(ida.estado, 404);
    assert.match(ida.datos.error, /solicitud/);
  });
});

describe('desenlazar', () => {
  test('tras desenlazar, el token recibe 401 en todo, también la espera que estaba abierta', async () => {
    const token = await enlazar(srv);
    const { datos: { id } } = await control(srv, 'POST', 'solicitud', { name: 'Ana' });
    const abierta = espera(srv, token, [id]);
    assert.ok(await sigueAbierta(abierta));
    const r = await api(srv, 'desenlazar', { token });
    assert.equal(r.estado, 200);
    assert.equal((await abierta).estado, 401);

    const llamadas = [
      api(srv, 'latido', { token }),
      espera(srv, token, []),
      api(srv, 'codigo', { token, query: `?solicitud=${id}` }),
      api(srv, 'desenlazar', { token }),
      api(srv, 'latido', { token: 'token-inventado-que-no-existe' }),
    ];
    for (const x of await Promise.all(llamadas)) {
      assert.equal(x.estado, 401);
      assert.equal(x.datos.error, 'Este ordenador ya no está enlazado');
    }
  });

  test('reiniciar olvida pantallas y solicitudes, pero no reusa ids de solicitud', async () => {
    const token = await enlazar(srv);
    const antes = (await control(srv, 'POST', 'solicitud', { name: 'Ana' })).datos.id;
    const { datos } = await control(srv, 'POST', 'reiniciar');
    assert.match(datos.codigo, /^[A-Z]{4}-\d{4}$/);
    assert.equal((await api(srv, 'latido', { token })).estado, 401);
    assert.deepEqual((await control(srv, 'GET', 'estado')).datos.solicitudes, []);
    // A page remembers the ids it celebrated; a reused id would never be shown again.
    const despues = (await control(srv, 'POST', 'solicitud', { name: 'Ana' })).datos.id;
    assert.notEqual(despues, antes);
  });
});
