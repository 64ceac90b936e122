"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { crearPagina, paginaEnlazada, solicitud } = require("./entorno.js");

const GUARDADO = JSON.stringify({ org: { name: "Orvane SL" }, local: { name: "Tienda Sol" }, pantalla: { name: "Entrada" } });

test("arranque con token: la espera sale antes del latido y se ve el registro guardado", async () => {
  const p = await crearPagina({ token: "tok-1", almacen: { "orvane-pantalla": GUARDADO } });
  assert.deepEqual(p.servicio.peticiones.map((r) => r.ruta + r.query), ["/espera?tengo=", "/latido"]);
  assert.equal(p.texto("h2"), "Tienda Sol");
  assert.equal(p.texto(".sub"), "Orvane SL · Entrada");
  assert.equal(p.texto(".estado"), "Conectando…");
  assert.deepEqual(p.puente.llamadas.map((l) => l.nombre), ["leer_token"]);
});

test("papel de la ventana según la etiqueta", async (t) => {
  const casos = [
    { nombre: "sin puente", opciones: { sinPuente: true }, principal: true },
    { nombre: "etiqueta ilegible", opciones: { antes: (w) => Object.defineProperty(w.__puente, "etiqueta", { get() { throw new Error("x"); } }) }, principal: true },
    { nombre: "etiqueta ausente", opciones: { etiqueta: undefined, antes: (w) => delete w.__puente.etiqueta }, principal: true },
    { nombre: "main", opciones: { etiqueta: "main" }, principal: true },
    { nombre: "popup", opciones: { etiqueta: "popup" }, principal: false },
  ];
  for (const c of casos) {
    await t.test(c.nombre, async () => {
      const p = await crearPagina(c.opciones);
      if (c.principal) {
        assert.ok(p.$("#form-enlace"), "se dibuja el formulario de enlace");
        assert.equal(p.document.body.classList.contains("es-popup"), false);
      } else {
        assert.equal(p.document.getElementById("app").innerHTML, "");
        assert.ok(p.document.body.classList.contains("es-popup"));
        assert.deepEqual(p.puente.emitidos, [{ evento: "popup:listo", payload: undefined }]);
        assert.deepEqual(p.puente.llamadas, []);
        assert.equal(p.cuadros.length, 0, "nada que contar: no pide cuadros");
        await p.tecla("Escape");
        assert.equal(p.document.getElementById("app").innerHTML, "");
      }
    });
  }
});

test("si leer_token falla la página arranca sin enlazar", async () => {
  const p = await crearPagina({ antes: (w) => (w.__puente.respuestas.leer_token = () => { throw "disco roto"; }) });
  assert.ok(p.$("#form-enlace"));
  assert.equal(p.servicio.peticiones.length, 0);
  assert.equal(p.document.activeElement.id, "codigo");
});

test("espera: esperas tras fallos seguidos de 2, 4, 8, 16, 30 y 30 s, y vuelta a 2 tras una respuesta", async () => {
  const p = await paginaEnlazada();
  for (const espera of [2000, 4000, 8000, 16000, 30000, 30000]) {
    const antes = p.servicio.de("/espera").length;
    p.servicio.ultima("/espera").fallar();
    await p.reloj.avanzar(espera - 1);
    assert.equal(p.servicio.de("/espera").length, antes, `nada antes de ${espera} ms`);
    assert.equal(p.texto(".estado"), "Sin conexión. Reintentando…");
    assert.ok(p.$(".estado").classList.contains("off"));
    await p.reloj.avanzar(1);
    assert.equal(p.servicio.de("/espera").length, antes + 1, `nueva espera a los ${espera} ms`);
  }
  await p.esperaResponde({ solicitudes: [] });
  assert.equal(p.texto(".estado"), "Conectado a Orvane");
  const siguiente = await p.abierta("/espera");
  const antes = p.servicio.de("/espera").length;
  siguiente.fallar();
  await p.reloj.avanzar(2000);
  assert.equal(p.servicio.de("/espera").length, antes + 1);
});

test("espera sin respuesta en 40 s cuenta como fallo y reintenta a los 2 s", async () => {
  const p = await paginaEnlazada();
  await p.reloj.avanzar(40000);
  assert.equal(p.texto(".estado"), "Sin conexión. Reintentando…");
  const n = p.servicio.de("/espera").length;
  await p.reloj.avanzar(2000);
  assert.equal(p.servicio.de("/espera").length, n + 1);
});

test("espera: un éxito que no es la respuesta descrita es un fallo con su espera y no oculta el código", async (t) => {
  const cuerpos = ["", "<html>", "[]", "null", "7", '"hola"', { solicitudes: "a" }, { solicitudes: {} }, { fichadas: 3 }];
  for (const cuerpo of cuerpos) {
    await t.test(JSON.stringify(cuerpo), async () => {
      const p = await conCodigo();
      await p.esperaResponde(cuerpo);
      assert.equal(p.est.conectado, false);
      assert.equal(p.est.popup, true);
      assert.equal(p.$(".pin").getAttribute("aria-label"), "PIN 1 2 3 4 5 6");
      const n = p.servicio.de("/espera").length;
      await p.reloj.avanzar(1999);
      assert.equal(p.servicio.de("/espera").length, n, "nada antes de la espera de 2 s");
      await p.reloj.avanzar(1);
      assert.equal(p.servicio.de("/espera").length, n + 1);
    });
  }
});

test("espera: dos esperas nunca salen a menos de 1 s", async (t) => {
  // `tarda`: how long the service takes to answer each long poll.
  for (const { tarda, huecos } of [
    { tarda: 0, huecos: [1000, 1000, 1000, 1000] },
    { tarda: 400, huecos: [1000, 1000, 1000, 1000] },
    { tarda: 1500, huecos: [1500, 1500, 1500, 1500] },
  ]) {
    await t.test(`contesta a los ${tarda} ms`, async () => {
      const p = await paginaEnlazada();
      for (let i = 0; i < 4; i++) {
        await p.reloj.avanzar(tarda);
        await p.esperaResponde({ solicitudes: [] });
      }
      await p.abierta("/espera");
      const salidas = p.servicio.de("/espera").map((x) => x.enviada);
      assert.deepEqual(salidas.slice(1).map((v, i) => v - salidas[i]), huecos);
    });
  }
});

test("espera: tengo lleva los ids de la última respuesta, ocultas incluidas", async () => {
  const p = await paginaEnlazada();
  await p.esperaResponde({ solicitudes: [solicitud("a", "Ana"), solicitud("b", "Bea")] });
  assert.equal((await p.abierta("/espera")).query, "?tengo=a%2Cb");
  await p.responder("/codigo", 404, {});
  assert.ok(p.est.descartadas.has("a"));
  await p.esperaResponde({ solicitudes: [solicitud("a", "Ana"), solicitud("b", "Bea")] });
  assert.equal((await p.abierta("/espera")).query, "?tengo=a%2Cb");
});

test("latido: cada 60 s después de atender el anterior, también tras un fallo", async () => {
  const p = await crearPagina({ token: "tok-1" });
  await p.reloj.avanzar(5000);
  await p.responder("/latido", 200, { local: { name: "L" } });
  await p.reloj.avanzar(59999);
  assert.equal(p.servicio.de("/latido").length, 1);
  await p.reloj.avanzar(1);
  assert.equal(p.servicio.de("/latido").length, 2);
  await p.reloj.avanzar(3000);
  await p.responder("/latido", 500, {});
  assert.equal(p.texto(".estado"), "Sin conexión. Reintentando…");
  await p.reloj.avanzar(59999);
  assert.equal(p.servicio.de("/latido").length, 2);
  await p.reloj.avanzar(1);
  assert.equal(p.servicio.de("/latido").length, 3);
});

test("latido: guarda el registro entero y lee codigo_pc_activo", async (t) => {
  const casos = [
    { valor: true, alerta: false },
    { valor: false, alerta: true },
    { valor: undefined, alerta: false },
    { valor: "false", alerta: false },
    { valor: null, alerta: false },
  ];
  const p = await crearPagina({ token: "tok-1" });
  for (const c of casos) {
    await t.test(String(c.valor), async () => {
      const cuerpo = { org: { name: "O", id: 3 }, local: { name: "L" + c.valor }, pantalla: null, codigo_pc_activo: c.valor };
      await p.responder("/latido", 200, cuerpo);
      assert.equal(p.$(".nota").classList.contains("alerta"), c.alerta);
      assert.equal(p.texto("h2"), "L" + c.valor, "cada latido vuelve a dibujar");
      assert.equal(p.texto(".estado"), "Conectado a Orvane");
      assert.deepEqual(JSON.parse(p.window.localStorage.getItem("orvane-pantalla")), { org: { name: "O", id: 3 }, local: { name: "L" + c.valor }, pantalla: null });
      await p.reloj.avanzar(60000);
    });
  }
});

test("latido: vuelve a dibujar aunque la conexión no cambie", async () => {
  const p = await paginaEnlazada();
  p.servicio.auto = {};
  await p.reloj.avanzar(30000);
  await p.esperaResponde({ solicitudes: [] });
  await p.reloj.avanzar(30000);
  assert.equal(p.est.conectado, true);
  await p.responder("/latido", 200, { local: { name: "Renombrado" } });
  assert.equal(p.texto("h2"), "Renombrado");
});

// Leaves a linked page with the code of "a" on view.
async function conCodigo() {
  const p = await paginaEnlazada();
  await p.esperaResponde({ solicitudes: [solicitud("a", "Ana")] });
  await p.responder("/codigo", 200, { pin: "123456", ventana: 1, cambia_en_ms: 20000 });
  assert.equal(p.est.popup, true);
  return p;
}

test("un 401 de latido, espera o código desenlaza con el texto del servicio", async (t) => {
  const casos = [
    { ruta: "/latido", cuerpo: { error: "Este ordenador ya no está enlazado" }, texto: "Este ordenador ya no está enlazado" },
    { ruta: "/espera", cuerpo: {}, texto: "Error 401" },
    { ruta: "/codigo", cuerpo: { error: "Revocado" }, texto: "Revocado" },
  ];
  for (const c of casos) {
    await t.test(c.ruta, async () => {
      const p = await conCodigo();
      if (c.ruta === "/latido") {
        p.servicio.auto = {};
        await p.reloj.avanzar(60000);
      }
      if (c.ruta === "/codigo") await p.reloj.avanzar(20300);
      p.puente.llamadas.length = 0;
      await p.responder(c.ruta, 401, c.cuerpo);
      await p.asentar();
      assert.equal(p.est.token, null);
      assert.equal(p.window.localStorage.getItem("orvane-pantalla"), null);
      assert.deepEqual(p.puente.llamadas.map((l) => [l.nombre, l.args]), [
        ["guardar_token", { token: null }],
        ["ocultar_popup", {}],
        ["mostrar_principal", {}],
      ]);
      assert.equal(p.document.body.classList.contains("en-codigo"), false);
      assert.ok(p.$("#form-enlace"));
      assert.equal(p.texto("#error"), c.texto);
      assert.equal(p.servicio.de("/desenlazar").length, 0, "no se avisa al servicio");
      // The old loops end: nothing goes out any more.
      const total = p.servicio.peticiones.length;
      for (const pet of p.servicio.peticiones) if (!pet.atendida) pet.fallar();
      await p.reloj.avanzar(120000);
      assert.equal(p.servicio.peticiones.length, total);
    });
  }
});

test("desenlace propio: avisa con el token viejo, espera, y termina sin mensaje", async () => {
  const p = await paginaEnlazada();
  await p.pulsar("#desenlazar");
  await p.pulsar("#desenlazar");
  const aviso = p.servicio.ultima("/desenlazar");
  assert.equal(aviso.headers.Authorization, "Bearer tok-1");
  assert.equal(aviso.body, "{}");
  assert.equal(p.est.token, "tok-1", "nada se borra antes de la respuesta");
  assert.equal(p.puente.ordenes("guardar_token").length, 0);
  await p.responder("/desenlazar", 500, {});
  await p.asentar();
  assert.equal(p.est.token, null);
  assert.deepEqual(p.puente.ordenes("guardar_token").map((l) => l.args), [{ token: null }]);
  assert.equal(p.puente.ordenes("mostrar_principal").length, 0);
  assert.equal(p.texto("#error"), "");
  assert.ok(p.$("section.principal.aparece"), "el formulario entra con su animación");
});

test("respuestas viejas tras desenlazar o reenlazar no cambian nada", async (t) => {
  await t.test("401 del latido tras el desenlace propio", async () => {
    const p = await crearPagina({ token: "tok-1" });
    await p.esperaResponde({ solicitudes: [] });
    await p.pulsar("#desenlazar");
    await p.pulsar("#desenlazar");
    await p.responder("/desenlazar", 200, {});
    await p.asentar();
    const llamadas = p.puente.llamadas.length;
    await p.responder("/latido", 401, { error: "fuera" });
    await p.asentar();
    assert.equal(p.puente.llamadas.length, llamadas);
    assert.equal(p.texto("#error"), "");
    assert.equal(p.est.conectado, null);
  });
  await t.test("401 del latido viejo tras reenlazar", async () => {
    const p = await crearPagina({ token: "tok-1" });
    await p.pulsar("#desenlazar");
    await p.pulsar("#desenlazar");
    await p.responder("/desenlazar", 200, {});
    await p.asentar();
    await p.escribir("WXYZ9876");
    await p.enviarFormulario();
    await p.responder("/enlazar", 200, { token: "tok-2", local: { name: "Nuevo" } });
    await p.asentar();
    assert.equal(p.est.token, "tok-2");
    const viejo = p.servicio.de("/latido")[0];
    viejo.responder(401, { error: "fuera" });
    await p.asentar();
    p.servicio.de("/espera")[0].responder(401, {});
    await p.asentar();
    assert.equal(p.est.token, "tok-2");
    assert.equal(p.texto("h2"), "Nuevo");
    assert.equal(p.texto(".estado"), "Conectado a Orvane");
    assert.equal(p.puente.ordenes("mostrar_principal").length, 0);
  });
});
