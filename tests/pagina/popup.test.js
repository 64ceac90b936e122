"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { paginaEnlazada, crearPagina, solicitud } = require("./entorno.js");

const CIRC = 2 * Math.PI * 24;

// Página enlazada que muestra el código `codigo` de la primera de `solicitudes`.
async function mostrando(codigo, solicitudes = [solicitud("a", "Ana")], opciones) {
  const p = await paginaEnlazada(opciones);
  await p.esperaResponde({ solicitudes });
  await p.responder("/codigo", 200, codigo);
  return p;
}

const celdas = (p) =>
  [...p.$(".pin").children].map((e) => (e.classList.contains("hueco") ? "|" : e.textContent + "@" + e.getAttribute("style")));

test("celdas del PIN", async (t) => {
  const casos = [
    { pin: 4821, celdas: ["0@--i:0", "0@--i:1", "4@--i:2", "|", "8@--i:3", "2@--i:4", "1@--i:5"], etiqueta: "PIN 0 0 4 8 2 1" },
    { pin: "7", celdas: ["0@--i:0", "0@--i:1", "0@--i:2", "|", "0@--i:3", "0@--i:4", "7@--i:5"], etiqueta: "PIN 0 0 0 0 0 7" },
    { pin: "012345", celdas: ["0@--i:0", "1@--i:1", "2@--i:2", "|", "3@--i:3", "4@--i:4", "5@--i:5"], etiqueta: "PIN 0 1 2 3 4 5" },
  ];
  for (const c of casos) {
    await t.test(String(c.pin), async () => {
      const p = await mostrando({ pin: c.pin, ventana: 1, cambia_en_ms: 9000 });
      assert.deepEqual(celdas(p), c.celdas);
      assert.equal(p.$(".pin").getAttribute("aria-label"), c.etiqueta);
      assert.equal(p.$(".pin").getAttribute("role"), "img");
    });
  }
});

test("estructura de la vista del código", async () => {
  const p = await mostrando({ pin: "123456", ventana: 1, cambia_en_ms: 9000 });
  assert.ok(p.document.body.classList.contains("en-codigo"));
  const c = p.$("#app > div.popup.entra[role=dialog]");
  assert.equal(c.getAttribute("aria-label"), "Código para fichar");
  assert.deepEqual([...c.children].map((e) => e.tagName.toLowerCase() + "." + e.className), [
    "header.pop-cab",
    "div.zona",
    "footer.pop-pie",
    "div.siguientes",
  ]);
  assert.equal(p.texto(".pop-nombre small"), "Código para fichar · Centro");
  assert.equal(p.$("#cerrar").getAttribute("aria-label"), "Cerrar");
  assert.equal(p.$("#arco").getAttribute("stroke-dasharray"), String(CIRC));
  assert.equal(p.texto("#segundos"), "30");
  assert.equal(p.$(".ayuda").innerHTML, "Escríbelo en <strong>Orvane Pro</strong><br><span>Cambia cada 30 segundos</span>");
  assert.equal(p.$("#siguientes").hidden, true);
});

test("línea de cola con los nombres visibles", async () => {
  const p = await paginaEnlazada();
  const lista = [solicitud("a", "Ana"), solicitud("l", "Luis"), { id: "x", empleada: {} }, solicitud("m", "Marta"), solicitud("h", "Oculta")];
  await p.esperaResponde({ solicitudes: [solicitud("h", "Oculta")] });
  await p.responder("/codigo", 404, {});
  await p.esperaResponde({ solicitudes: lista });
  await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 9000 });
  assert.equal(p.texto("#siguientes"), "Después: Luis, Marta");
  assert.equal(p.$("#siguientes").hidden, false);
  await p.esperaResponde({ solicitudes: [solicitud("a", "Ana"), solicitud("h", "Oculta")] });
  assert.equal(p.$("#siguientes").hidden, true);
  assert.equal(p.texto("#siguientes"), "");
});

test("anillo y segundos", async (t) => {
  const casos = [
    { resta: 45000, segundos: "45", urgente: false, offset: 0 },
    { resta: 29001, segundos: "30", urgente: false },
    { resta: 15000, segundos: "15", urgente: false, offset: CIRC / 2 },
    { resta: 5000, segundos: "5", urgente: false },
    { resta: 4999, segundos: "5", urgente: true },
    { resta: 1, segundos: "1", urgente: true },
    { resta: 0, segundos: "·", urgente: true, offset: CIRC },
    { resta: -2000, segundos: "·", urgente: true, offset: CIRC },
  ];
  for (const c of casos) {
    await t.test(String(c.resta), async () => {
      // Un código caducado no se llega a dibujar: la cuenta se mira 5 s después de llegar.
      const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: c.resta + 5000 });
      await p.reloj.avanzar(5000);
      p.cuadro();
      assert.equal(p.texto("#segundos"), c.segundos);
      assert.equal(p.$("#arco").classList.contains("urgente"), c.urgente);
      // The arc moves in steps of a quarter unit of its drawing, never empty before 0.
      const offset = CIRC * (1 - Math.min(1, Math.max(0, c.resta) / 30000));
      const dibujado = Number(p.$("#arco").getAttribute("stroke-dashoffset"));
      assert.ok(dibujado <= offset + 1e-9 && offset - dibujado <= 0.25, `${dibujado} frente a ${offset}`);
      if (c.offset === 0 || c.offset === CIRC) assert.equal(dibujado, c.offset);
      if (c.offset !== undefined) assert.ok(Math.abs(offset - c.offset) < 1e-9);
      assert.equal(p.cuadros.length, 1, "pide el cuadro siguiente");
    });
  }
  await t.test("caduca_en_s 25 cuenta desde 25 y sigue el reloj", async () => {
    const p = await mostrando({ pin: "1", ventana: 1, caduca_en_s: 25 });
    p.cuadro();
    assert.equal(p.texto("#segundos"), "25");
    await p.reloj.avanzar(20500);
    p.cuadro();
    assert.equal(p.texto("#segundos"), "5");
    assert.equal(p.$("#arco").classList.contains("urgente"), true);
  });
});

test("la cuenta pide cuadros solo mientras hay un código que contar", async () => {
  const p = await paginaEnlazada();
  assert.equal(p.cuadros.length, 0, "sin código no se pide ningún cuadro");
  const pasos = [
    { respuesta: { solicitudes: [solicitud("a", "Ana"), solicitud("b", "Bea")] }, codigo: true, cuadros: 1 },
    { respuesta: { solicitudes: [solicitud("b", "Bea")], fichadas: [{ id: "a", name: "Ana" }] }, cuadros: 0 },
    { avanzar: 1900, codigo: true, cuadros: 1 },
    { respuesta: { solicitudes: [] }, cuadros: 0 },
    { respuesta: { solicitudes: [solicitud("c", "Carla")] }, codigo: true, cuadros: 1 },
  ];
  for (const [i, paso] of pasos.entries()) {
    if (paso.respuesta) await p.esperaResponde(paso.respuesta);
    if (paso.avanzar) await p.reloj.avanzar(paso.avanzar);
    if (paso.codigo) await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 20000 });
    p.cuadro();
    assert.equal(p.cuadros.length, paso.cuadros, `paso ${i}: cuadros pedidos tras uno`);
  }
});

test("el anillo y los segundos solo se reescriben cuando cambia lo que se ve", async () => {
  const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 20000 });
  p.cuadro();
  const registros = [];
  const cambios = new p.window.MutationObserver((lista) => registros.push(...lista));
  cambios.observe(p.$(".anillo"), { attributes: true, childList: true, subtree: true, characterData: true });
  // One second of frames at 60 per second: the arc moves about 5 units, the seconds once.
  for (let i = 0; i < 60; i++) {
    await p.reloj.avanzar(1000 / 60);
    p.cuadro();
  }
  registros.push(...cambios.takeRecords());
  const arco = registros.filter((r) => r.attributeName === "stroke-dashoffset").length;
  const segundos = registros.filter((r) => r.type === "childList").length;
  assert.ok(arco >= 18 && arco <= 22, `${arco} escrituras del arco`);
  assert.ok(segundos <= 2, `${segundos} escrituras de los segundos`);
});

test("nuevo código de la misma solicitud: dígitos solo si cambia la ventana", async () => {
  const p = await mostrando({ pin: "111111", ventana: 7, cambia_en_ms: 1000 });
  const cabecera = p.$(".pop-cab");
  await p.reloj.avanzar(1300);
  await p.responder("/codigo", 200, { pin: "222222", ventana: 7, cambia_en_ms: 20000 });
  assert.equal(p.$(".pin").getAttribute("aria-label"), "PIN 1 1 1 1 1 1");
  p.cuadro();
  assert.equal(p.texto("#segundos"), "20", "la cuenta sigue al registro nuevo");
  await p.reloj.avanzar(20300);
  await p.responder("/codigo", 200, { pin: "333333", ventana: 8, cambia_en_ms: 20000 });
  assert.equal(p.$(".pin").getAttribute("aria-label"), "PIN 3 3 3 3 3 3");
  assert.equal(p.$(".pop-cab"), cabecera, "la cabecera no se rehace");
});

test("avatar: color validado e iniciales", async (t) => {
  const casos = [
    { empleada: { name: "Ana María", color_hex: "#A1B2C3" }, color: "#A1B2C3", iniciales: "AM", nombre: "Ana María" },
    { empleada: { name: "  ana   maría  lópez ", color_hex: "#abc" }, color: "#5c4fe6", iniciales: "AM", nombre: "  ana   maría  lópez " },
    { empleada: { name: "luis", color_hex: "red" }, color: "#5c4fe6", iniciales: "L", nombre: "luis" },
    { empleada: { color_hex: "#123456;background:url(x)" }, color: "#5c4fe6", iniciales: "?", nombre: "Empleada" },
    { empleada: { name: "   " }, color: "#5c4fe6", iniciales: "", nombre: "   " },
    { empleada: undefined, color: "#5c4fe6", iniciales: "?", nombre: "Empleada" },
  ];
  for (const c of casos) {
    await t.test(JSON.stringify(c.empleada), async () => {
      const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 9000 }, [{ id: 5, empleada: c.empleada }]);
      assert.equal(p.$(".avatar").getAttribute("style"), "--c:" + c.color);
      assert.equal(p.texto(".avatar"), c.iniciales);
      assert.equal(p.texto(".pop-nombre strong"), c.nombre);
    });
  }
});

test("nombre con marcado: se ve como texto y no ejecuta nada", async () => {
  const malo = "<img src=x onerror=alert(1)>";
  const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 9000 }, [solicitud("a", malo), solicitud("b", malo)], {});
  assert.equal(p.texto(".pop-nombre strong"), malo);
  assert.equal(p.texto("#siguientes"), "Después: " + malo);
  assert.equal(p.document.querySelector("img"), null);
  await p.esperaResponde({ solicitudes: [solicitud("b", malo)], fichadas: [{ id: "a", name: malo }] });
  assert.equal(p.texto(".hecho p"), malo);
  assert.equal(p.document.querySelector("img"), null);
});

test("local sin nombre: el pie de foto va sin separador", async () => {
  const p = await paginaEnlazada();
  p.ev("est.info = { local: { name: '' } }");
  await p.esperaResponde({ solicitudes: [solicitud("a", "Ana")] });
  await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 9000 });
  assert.equal(p.texto(".pop-nombre small"), "Código para fichar");
});

test("cerrar la vista", async (t) => {
  await t.test("la última visible: se oculta y no vuelve mientras esté listada", async () => {
    const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 9000 });
    await p.pulsar("#cerrar");
    assert.ok(p.$(".popup.sale"));
    await p.reloj.avanzar(179);
    assert.equal(p.est.popup, true);
    await p.reloj.avanzar(1);
    assert.equal(p.est.popup, false);
    assert.equal(p.puente.ordenes("ocultar_popup").length, 1);
    assert.ok(p.$(".tarjeta.explicacion"));
    assert.equal(p.texto(".cifra"), "1", "la oculta sigue contando");
    await p.esperaResponde({ solicitudes: [solicitud("a", "Ana")] });
    assert.equal(p.servicio.de("/codigo").length, 1);
    assert.equal((await p.abierta("/espera")).query, "?tengo=a");
  });
  await t.test("Escape con otra esperando pasa a la siguiente", async () => {
    const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 9000 }, [solicitud("a", "Ana"), solicitud("b", "Bea")]);
    await p.tecla("Escape");
    await p.reloj.avanzar(180);
    assert.equal(p.servicio.ultima("/codigo").query, "?solicitud=b");
    assert.ok(p.$(".popup.sale"), "la vista sigue hasta que llega el código");
    await p.responder("/codigo", 200, { pin: "2", ventana: 1, cambia_en_ms: 9000 });
    assert.equal(p.texto(".pop-nombre strong"), "Bea");
    assert.ok(!p.$(".popup.sale"));
  });
  await t.test("un segundo cierre mientras la vista sale no hace nada", async (tt) => {
    const formas = { Escape: (p) => p.tecla("Escape"), "botón Cerrar": (p) => p.pulsar("#cerrar") };
    for (const [nombre, cerrar] of Object.entries(formas)) {
      await tt.test(nombre, async () => {
        const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 9000 }, [solicitud("a", "Ana"), solicitud("b", "Bea")]);
        await cerrar(p);
        await p.reloj.avanzar(100);
        await cerrar(p);
        await p.reloj.avanzar(400);
        assert.deepEqual(p.servicio.de("/codigo").map((x) => x.query), ["?solicitud=a", "?solicitud=b"]);
        assert.deepEqual([...p.est.descartadas], ["a"]);
      });
    }
  });
  await t.test("Escape sin vista de código no hace nada", async () => {
    const p = await paginaEnlazada();
    const antes = p.document.getElementById("app").innerHTML;
    await p.tecla("Escape");
    await p.reloj.avanzar(1000);
    assert.equal(p.document.getElementById("app").innerHTML, antes);
  });
  await t.test("Escape durante la celebración espera al final de la retención", async () => {
    const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 9000 }, [solicitud("a", "Ana"), solicitud("b", "Bea")]);
    await p.esperaResponde({ solicitudes: [solicitud("b", "Bea")], fichadas: [{ id: "a", name: "Ana" }] });
    await p.tecla("Escape");
    assert.ok(p.$(".popup.sale"));
    await p.reloj.avanzar(1000);
    assert.equal(p.servicio.abiertas("/codigo").length, 0);
    await p.reloj.avanzar(900);
    assert.equal(p.servicio.ultima("/codigo").query, "?solicitud=b");
  });
});

test("tras una celebración, un código del mismo id se dibuja entero", async () => {
  const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 9000 });
  p.ev("celebrar({ name: 'Ana' })");
  assert.ok(p.$(".hecho"));
  await p.reloj.avanzar(9300);
  await p.responder("/codigo", 200, { pin: "2", ventana: 1, cambia_en_ms: 9000 });
  assert.ok(p.$(".pop-cab"));
  assert.equal(p.$(".pin").getAttribute("aria-label"), "PIN 0 0 0 0 0 2");
});

test("un mostrar_popup rechazado deja la vista dibujada", async () => {
  const p = await paginaEnlazada();
  p.puente.respuestas.mostrar_popup = () => {
    throw "No existe la ventana principal";
  };
  await p.esperaResponde({ solicitudes: [solicitud("a", "Ana")] });
  await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 9000 });
  assert.equal(p.est.popup, true);
  assert.ok(p.$(".pin"));
  await p.reloj.avanzar(9300);
  assert.equal(p.servicio.abiertas("/codigo").length, 1, "el refresco sigue");
});

test("código de prueba", async (t) => {
  await t.test("10 s, luego se oculta", async () => {
    // Cuatro segundos antes del final de un periodo de 30 s del reloj.
    const p = await paginaEnlazada({ inicio: 30000 * 56666666 + 26000 });
    await p.pulsar("#probar");
    assert.deepEqual(p.puente.ordenes("mostrar_popup").map((l) => l.args), [{ enfocar: true }]);
    assert.equal(p.texto(".pop-nombre strong"), "Prueba");
    assert.equal(p.$(".avatar").getAttribute("style"), "--c:#5c4fe6");
    const etiqueta = p.$(".pin").getAttribute("aria-label");
    assert.match(etiqueta, /^PIN [1-9]( \d){5}$/);
    p.cuadro();
    assert.equal(p.texto("#segundos"), "4");
    assert.ok(p.$("#arco").classList.contains("urgente"));
    await p.reloj.avanzar(4000);
    p.cuadro();
    assert.equal(p.texto("#segundos"), "·");
    assert.equal(p.$(".pin").getAttribute("aria-label"), etiqueta);
    assert.equal(p.servicio.de("/codigo").length, 0);
    await p.reloj.avanzar(5999);
    assert.equal(p.est.popup, true);
    await p.reloj.avanzar(1);
    assert.equal(p.est.popup, false);
    assert.equal(p.est.demo, false);
    assert.equal(p.puente.ordenes("ocultar_popup").length, 1);
    assert.ok(p.$("#probar"));
  });
  await t.test("una solicitud real la termina y su código la sustituye", async () => {
    const p = await paginaEnlazada();
    await p.pulsar("#probar");
    await p.esperaResponde({ solicitudes: [] });
    assert.equal(p.est.demo, true, "sin solicitudes sigue");
    await p.esperaResponde({ solicitudes: [solicitud("a", "Ana")] });
    assert.equal(p.est.demo, false);
    assert.equal(p.texto(".pop-nombre strong"), "Prueba", "sigue dibujada hasta el código real");
    await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 20000 });
    assert.equal(p.texto(".pop-nombre strong"), "Ana");
    await p.reloj.avanzar(10000);
    assert.equal(p.est.popup, true, "el temporizador de la prueba ya no cuenta");
  });
  await t.test("cerrar la prueba que una solicitud real ya terminó muestra la solicitud", async (tt) => {
    // Su código llega después del cierre, o antes de que acabe la salida.
    for (const llegaTras of [400, 100]) {
      await tt.test("código a los " + llegaTras + " ms", async () => {
        const p = await paginaEnlazada();
        await p.pulsar("#probar");
        await p.esperaResponde({ solicitudes: [solicitud("a", "Ana")] });
        await p.tecla("Escape");
        await p.reloj.avanzar(llegaTras);
        await p.responder("/codigo", 200, { pin: "1", ventana: 1, cambia_en_ms: 20000 });
        await p.reloj.avanzar(400);
        assert.equal(p.est.popup, true);
        assert.equal(p.texto(".pop-nombre strong"), "Ana");
        assert.ok(!p.$(".popup.sale"));
        assert.equal(p.puente.ordenes("ocultar_popup").length, 0);
        assert.equal(p.servicio.de("/codigo").length, 1);
      });
    }
  });
  await t.test("cerrar la prueba la termina", async () => {
    const p = await paginaEnlazada();
    await p.pulsar("#probar");
    await p.tecla("Escape");
    await p.reloj.avanzar(180);
    assert.equal(p.est.popup, false);
    assert.equal(p.est.demo, false);
    assert.equal(p.est.descartadas.has("demo"), false);
  });
  await t.test("con una solicitud real a la vista no hace nada", async () => {
    const p = await paginaEnlazada();
    await p.esperaResponde({ solicitudes: [solicitud("a", "Ana")] });
    p.ev("probarPopup()");
    assert.equal(p.est.demo, false);
    assert.equal(p.puente.ordenes("mostrar_popup").length, 0);
  });
});

test("desenlazar con la vista de código: se oculta y queda el formulario", async () => {
  const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 9000 });
  await p.reloj.avanzar(9300);
  await p.responder("/codigo", 401, { error: "Fuera" });
  await p.asentar();
  assert.equal(p.document.body.classList.contains("en-codigo"), false);
  assert.ok(p.$("#form-enlace"));
  assert.equal(p.texto("#error"), "Fuera");
  p.cuadro();
  assert.ok(p.$("#form-enlace"));
});

test("popup:listo redibuja la vista de código mostrada", async () => {
  const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 9000 }, [solicitud("a", "Ana")]);
  p.ev("est.solicitudes.push({ id: 'b', empleada: { name: 'Bea' } })");
  p.puente.entregar("popup:listo", null);
  assert.equal(p.texto("#siguientes"), "Después: Bea");
  const q = await crearPagina();
  q.puente.entregar("popup:listo", null);
  assert.ok(q.$("#form-enlace"));
});
