"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { paginaEnlazada, solicitud, cuerpoLento } = require("./entorno.js");

const ANA = solicitud("a", "Ana");
const BEA = solicitud("b", "Bea");

// `espera`: from the answer's arrival; mostrar_popup takes 5 s to answer.
test("refresco del código: T + 300 ms desde su llegada, nunca antes de que conteste mostrar_popup", async (t) => {
  const casos = [
    { nombre: "cambia_en_ms 12000", codigo: { pin: "1", ventana: 1, cambia_en_ms: 12000 }, espera: 12300 },
    { nombre: "solo caduca_en_s 20", codigo: { pin: "1", ventana: 1, caduca_en_s: 20 }, espera: 20300 },
    { nombre: "cambia_en_ms null y caduca_en_s 25", codigo: { pin: "1", ventana: 1, cambia_en_ms: null, caduca_en_s: 25 }, espera: 25300 },
    { nombre: "sin ninguno: un periodo", codigo: { pin: "1", ventana: 1 }, espera: 30300 },
    { nombre: "cambia_en_ms 3000: tras mostrar_popup", codigo: { pin: "1", ventana: 1, cambia_en_ms: 3000 }, espera: 5300 },
  ];
  for (const c of casos) {
    await t.test(c.nombre, async () => {
      const p = await paginaEnlazada();
      await p.esperaResponde({ solicitudes: [ANA] });
      let soltar;
      p.puente.respuestas.mostrar_popup = () => new Promise((r) => (soltar = r));
      await p.responder("/codigo", 200, c.codigo);
      await p.reloj.avanzar(5000);
      assert.equal(p.servicio.de("/codigo").length, 1, "el temporizador espera a mostrar_popup");
      soltar(null);
      await p.asentar();
      await p.reloj.avanzar(c.espera - 5000 - 1);
      assert.equal(p.servicio.de("/codigo").length, 1);
      await p.reloj.avanzar(1);
      assert.equal(p.servicio.de("/codigo").length, 2);
      assert.equal(p.servicio.ultima("/codigo").query, "?solicitud=a");
    });
  }
});

test("cada respuesta de código pide mostrar_popup con enfocar", async () => {
  const p = await paginaEnlazada();
  await p.esperaResponde({ solicitudes: [ANA] });
  for (let i = 0; i < 3; i++) {
    await p.responder("/codigo", 200, { pin: "11111" + i, ventana: i, cambia_en_ms: 1000 });
    await p.reloj.avanzar(1300);
  }
  assert.deepEqual(p.puente.ordenes("mostrar_popup").map((l) => l.args), [{ enfocar: true }, { enfocar: true }, { enfocar: true }]);
});

test("un fallo del código reintenta cada 3 s sin tocar la vista", async () => {
  const p = await paginaEnlazada();
  await p.esperaResponde({ solicitudes: [ANA] });
  await p.responder("/codigo", 200, { pin: "654321", ventana: 1, cambia_en_ms: 1000 });
  await p.reloj.avanzar(1300);
  for (const fallo of ["red", 500, "sin PIN"]) {
    if (fallo === "red") p.servicio.ultima("/codigo").fallar();
    else if (fallo === "sin PIN") p.servicio.ultima("/codigo").responder(200, { ventana: 2, cambia_en_ms: 9000 });
    else p.servicio.ultima("/codigo").responder(500, {});
    await p.reloj.avanzar(2999);
    assert.equal(p.servicio.abiertas("/codigo").length, 0);
    await p.reloj.avanzar(1);
    assert.equal(p.servicio.abiertas("/codigo").length, 1);
    assert.equal(p.$(".pin").getAttribute("aria-label"), "PIN 6 5 4 3 2 1");
  }
});

test("un código sin PIN válido no se dibuja nunca: se vuelve a pedir a los 3 s", async (t) => {
  const TIEMPOS = { ventana: 1, cambia_en_ms: 9000 };
  const cuerpos = [
    "", "<html>", "[]", "null", TIEMPOS,
    ...["", "12a456", " 12345", "12345 ", "-1", "１２３４５６", "1e3", -1, 12.5, null, true, [1], '<b">']
      .map((pin) => ({ ...TIEMPOS, pin })),
  ];
  for (const cuerpo of cuerpos) {
    await t.test(JSON.stringify(cuerpo), async () => {
      const p = await paginaEnlazada();
      await p.esperaResponde({ solicitudes: [ANA] });
      await p.responder("/codigo", 200, cuerpo);
      assert.equal(p.est.popup, false);
      assert.equal(p.est.codigo, null);
      assert.equal(p.$(".pin"), null);
      assert.equal(p.puente.ordenes("mostrar_popup").length, 0);
      await p.reloj.avanzar(2999);
      assert.equal(p.servicio.de("/codigo").length, 1);
      await p.reloj.avanzar(1);
      assert.equal(p.servicio.abiertas("/codigo").length, 1);
    });
  }
});

test("el tiempo de un código corre desde sus cabeceras; uno ya caducado no se dibuja", async (t) => {
  // The body comes `goteo` ms after the headers; `otra`: when the next request goes out, counted
  // from the headers.
  const casos = [
    { nombre: "a tiempo", cambia: 20000, goteo: 8000, segundos: "12", otra: 20300 },
    { nombre: "caducado al llegar el cuerpo", cambia: 5000, goteo: 6000, segundos: null, otra: 6300 },
    { nombre: "caducado ya en las cabeceras", cambia: 0, goteo: 0, segundos: null, otra: 300 },
  ];
  for (const c of casos) {
    await t.test(c.nombre, async () => {
      const p = await paginaEnlazada();
      await p.esperaResponde({ solicitudes: [ANA] });
      const pet = await p.abierta("/codigo");
      pet.responder(200, cuerpoLento);
      await p.reloj.avanzar(c.goteo);
      pet.soltarCuerpo({ pin: "123456", ventana: 1, cambia_en_ms: c.cambia });
      await p.asentar();
      if (c.segundos === null) {
        assert.equal(p.$(".pin"), null, "no se dibuja un código caducado");
        assert.equal(p.puente.ordenes("mostrar_popup").length, 0);
      } else {
        p.cuadro();
        assert.equal(p.texto("#segundos"), c.segundos);
      }
      await p.reloj.avanzar(c.otra - c.goteo - 1);
      assert.equal(p.servicio.de("/codigo").length, 1);
      await p.reloj.avanzar(1);
      assert.equal(p.servicio.de("/codigo").length, 2);
    });
  }
});

test("un 404 oculta la solicitud mientras el servicio la liste", async () => {
  const p = await paginaEnlazada();
  await p.esperaResponde({ solicitudes: [ANA, BEA] });
  await p.responder("/codigo", 404, {});
  assert.equal(p.servicio.ultima("/codigo").query, "?solicitud=b", "pasa a la siguiente al momento");
  await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 9000 });
  await p.esperaResponde({ solicitudes: [ANA, BEA] });
  await p.esperaResponde({ solicitudes: [ANA] });
  assert.equal(p.est.actual, null, "la única que queda está oculta");
  assert.equal(p.est.popup, false);
  assert.deepEqual(p.puente.ordenes("ocultar_popup").length, 1);
  await p.esperaResponde({ solicitudes: [] });
  await p.esperaResponde({ solicitudes: [ANA] });
  assert.equal(p.servicio.ultima("/codigo").query, "?solicitud=a", "vuelve a verse tras dejar de estar listada");
});

test("la solicitud que desaparece: la siguiente se pide y la vista guarda el código viejo", async () => {
  const p = await paginaEnlazada();
  await p.esperaResponde({ solicitudes: [ANA, BEA] });
  await p.responder("/codigo", 200, { pin: "111111", ventana: 1, cambia_en_ms: 20000 });
  await p.esperaResponde({ solicitudes: [BEA] });
  assert.equal(p.servicio.ultima("/codigo").query, "?solicitud=b");
  assert.equal(p.$(".pin").getAttribute("aria-label"), "PIN 1 1 1 1 1 1");
  assert.equal(p.texto(".pop-nombre strong"), "Ana");
  await p.responder("/codigo", 200, { pin: "222222", ventana: 1, cambia_en_ms: 20000 });
  assert.equal(p.texto(".pop-nombre strong"), "Bea");
  await p.reloj.avanzar(20299);
  assert.equal(p.servicio.de("/codigo").length, 2);
  await p.reloj.avanzar(1);
  assert.deepEqual(p.servicio.de("/codigo").map((x) => x.query), ["?solicitud=a", "?solicitud=b", "?solicitud=b"],
    "un solo temporizador de código");
  await p.responder("/codigo", 200, { pin: "222222", ventana: 1, cambia_en_ms: 20000 });
  await p.esperaResponde({ solicitudes: [] });
  assert.equal(p.est.popup, false);
  assert.ok(p.$(".tarjeta.explicacion"), "vuelve la vista del ordenador enlazado");
  assert.ok(!p.$("section.aparece"), "sin animación de entrada");
  await p.abierta("/espera");
  assert.deepEqual(p.reloj.pendientes().filter((x) => x < 30000), []);
});

test("respuestas de código para una solicitud que ya no es la mostrada se descartan", async (t) => {
  for (const [nombre, contestar] of [
    ["código", (pet) => pet.responder(200, { pin: "999999", ventana: 1, cambia_en_ms: 9000 })],
    ["404", (pet) => pet.responder(404, {})],
    ["fallo", (pet) => pet.fallar()],
  ]) {
    await t.test(nombre, async () => {
      const p = await paginaEnlazada();
      await p.esperaResponde({ solicitudes: [ANA, BEA] });
      const deAna = p.servicio.ultima("/codigo");
      await p.esperaResponde({ solicitudes: [BEA] });
      contestar(deAna);
      await p.reloj.avanzar(5000);
      assert.equal(p.est.popup, false);
      assert.equal(p.puente.ordenes("mostrar_popup").length, 0);
      assert.deepEqual(p.servicio.de("/codigo").map((x) => x.query), ["?solicitud=a", "?solicitud=b"]);
      assert.equal(p.est.descartadas.size, 0);
    });
  }
});

test("una fichada que sigue listada no se celebra dos veces", async () => {
  const p = await paginaEnlazada();
  await p.esperaResponde({ solicitudes: [ANA] });
  await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 20000 });
  await p.esperaResponde({ solicitudes: [ANA], fichadas: [{ id: "a", name: "Ana" }] });
  assert.ok(p.$(".hecho"));
  await p.reloj.avanzar(1900);
  await p.responder("/codigo", 200, { pin: "2", ventana: 2, cambia_en_ms: 20000 });
  await p.esperaResponde({ solicitudes: [ANA], fichadas: [{ id: "a", name: "Ana" }] });
  assert.ok(!p.$(".hecho"));
  assert.equal(p.$(".pin").getAttribute("aria-label"), "PIN 0 0 0 0 0 2");
});

test("fichaje de la solicitud mostrada: celebración de 1,9 s, una sola vez", async (t) => {
  await t.test("con otra esperando", async () => {
    const p = await paginaEnlazada();
    await p.esperaResponde({ solicitudes: [ANA, BEA] });
    await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 20000 });
    await p.esperaResponde({ solicitudes: [BEA], fichadas: [{ id: "a", name: "Ana <b>" }] });
    assert.equal(p.texto(".hecho h2"), "¡Verurav hecho!");
    assert.equal(p.texto(".hecho p"), "Ana <b>");
    assert.equal(p.servicio.abiertas("/codigo").length, 0);
    // The same clock-in repeated neither celebrates again nor brings the next one forward.
    await p.reloj.avanzar(1000);
    await p.esperaResponde({ solicitudes: [BEA], fichadas: [{ id: "a", name: "Ana" }] });
    assert.equal(p.servicio.abiertas("/codigo").length, 0);
    await p.reloj.avanzar(899);
    assert.equal(p.servicio.abiertas("/codigo").length, 0);
    await p.reloj.avanzar(1);
    assert.equal(p.servicio.ultima("/codigo").query, "?solicitud=b");
    assert.ok(p.$(".hecho"), "la celebración sigue hasta que llega el código");
    await p.responder("/codigo", 200, { pin: "2", ventana: 1, cambia_en_ms: 20000 });
    assert.equal(p.texto(".pop-nombre strong"), "Bea");
    assert.ok(p.$(".popup.entra"), "dibujo entero");
    await p.esperaResponde({ solicitudes: [BEA], fichadas: [{ id: "a", name: "Ana" }] });
    assert.equal(p.texto(".pop-nombre strong"), "Bea");
  });
  await t.test("sin nadie más: se oculta al acabar", async () => {
    const p = await paginaEnlazada();
    await p.esperaResponde({ solicitudes: [ANA] });
    await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 20000 });
    await p.esperaResponde({ solicitudes: [], fichadas: [{ id: "a", name: "Ana" }] });
    await p.reloj.avanzar(1899);
    assert.equal(p.est.popup, true);
    assert.equal(p.puente.ordenes("ocultar_popup").length, 0);
    await p.reloj.avanzar(1);
    assert.equal(p.est.popup, false);
    assert.equal(p.puente.ordenes("ocultar_popup").length, 1);
    assert.equal(p.texto(".cifra"), "0");
  });
  await t.test("fichaje antes de llegar el primer código", async () => {
    const p = await paginaEnlazada();
    await p.esperaResponde({ solicitudes: [ANA, BEA] });
    await p.esperaResponde({ solicitudes: [BEA], fichadas: [{ id: "a", name: "Ana" }] });
    await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 20000 });
    assert.equal(p.est.popup, false, "la respuesta vieja se descarta");
    assert.equal(p.puente.ordenes("mostrar_popup").length, 0);
    assert.ok(!p.$(".hecho"));
    await p.reloj.avanzar(1900);
    assert.equal(p.servicio.ultima("/codigo").query, "?solicitud=b");
  });
});

test("la vista de código se redibuja sin alzar la ventana cuando la solicitud sigue", async () => {
  const p = await paginaEnlazada();
  await p.esperaResponde({ solicitudes: [ANA] });
  await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 20000 });
  await p.esperaResponde({ solicitudes: [ANA, BEA] });
  assert.equal(p.texto("#siguientes"), "Después: Bea");
  assert.equal(p.puente.ordenes("mostrar_popup").length, 1);
  assert.equal(p.servicio.de("/codigo").length, 1, "no se vuelve a pedir el código");
  p.puente.entregar("popup:listo", null);
  assert.equal(p.puente.ordenes("mostrar_popup").length, 1);
});
