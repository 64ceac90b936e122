"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { paginaEnlazada, crearPagina, solicitud } = require("./entorno.js");

const CIRC = 2 * Math.PI * 24;

// A linked page that shows the code `codigo` of the first of `solicitudes`.
async function mostrando(codigo, solicitudes = [solicitud("a", "Ana")], opciones) {
  const p = await paginaEnlazada(opciones);
  await p.esperaResponde({ solicitudes });
  await p.responder("/codigo", 200, codigo);
  return p;
}

const celdas = (p) =>
  [...p.$(".pin").children].map((e) => (e.classList.contains("hueco") ? "|" : e.textContent)).join("");

// What the countdown draws now: how much of the arc shows, the seconds and the warning colour.
function cuenta(p) {
  const arco = p.$("#arco");
  return {
    largo: CIRC - p.dibujado(arco, "strokeDashoffset", "stroke-dashoffset"),
    segundos: p.texto("#segundos"),
    urgente: arco.classList.contains("urgente"),
  };
}

// How much of the arc must show with `resta` ms to go: its share, rounded up to a quarter unit of
// its drawing, whole from 30 s and empty only at 0.
const largoEsperado = (resta) =>
  Math.min(CIRC, Math.ceil((CIRC * Math.min(1, Math.max(0, resta) / 30000)) / 0.25) * 0.25);

const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;

test("celdas del PIN", async (t) => {
  const casos = [
    { pin: 4821, celdas: "004|821", etiqueta: "PIN 0 0 4 8 2 1" },
    { pin: "7", celdas: "000|007", etiqueta: "PIN 0 0 0 0 0 7" },
    { pin: "012345", celdas: "012|345", etiqueta: "PIN 0 1 2 3 4 5" },
    { pin: 0, celdas: "000|000", etiqueta: "PIN 0 0 0 0 0 0" },
    // More than six digits: the whole PIN, with the gap before the fourth.
    { pin: "1234567", celdas: "123|4567", etiqueta: "PIN 1 2 3 4 5 6 7" },
    { pin: "0012345678", celdas: "001|2345678", etiqueta: "PIN 0 0 1 2 3 4 5 6 7 8" },
    { pin: 12345678, celdas: "123|45678", etiqueta: "PIN 1 2 3 4 5 6 7 8" },
    { pin: 1e21, celdas: "100|0000000000000000000", etiqueta: "PIN 1" + " 0".repeat(21) },
  ];
  for (const c of casos) {
    await t.test(String(c.pin), async () => {
      const p = await mostrando({ pin: c.pin, ventana: 1, cambia_en_ms: 9000 });
      assert.equal(celdas(p), c.celdas);
      assert.equal(p.$(".pin").getAttribute("aria-label"), c.etiqueta);
      assert.equal(p.$(".pin").getAttribute("role"), "img");
    });
  }
});

test("estructura de la vista del código", async () => {
  const p = await mostrando({ pin: "123456", ventana: 1, cambia_en_ms: 30000 });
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
    { resta: 45000, segundos: "45", urgente: false },
    { resta: 29001, segundos: "30", urgente: false },
    { resta: 15000, segundos: "15", urgente: false },
    { resta: 5000, segundos: "5", urgente: false },
    { resta: 4999, segundos: "5", urgente: true },
    { resta: 1, segundos: "1", urgente: true },
    { resta: 0, segundos: "·", urgente: true },
    { resta: -2000, segundos: "·", urgente: true },
  ];
  for (const c of casos) {
    await t.test(String(c.resta), async () => {
      // An expired code is never drawn: the countdown is looked at 5 s after it arrived.
      const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: c.resta + 5000 });
      await p.reloj.avanzar(5000);
      assert.deepEqual(cuenta(p), { largo: largoEsperado(c.resta), segundos: c.segundos, urgente: c.urgente });
    });
  }
  await t.test("entero con 30 s o más, a la mitad con 15 s, vacío solo en 0", async () => {
    const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 45000 });
    assert.equal(cuenta(p).largo, CIRC);
    await p.reloj.avanzar(15000);
    assert.equal(cuenta(p).largo, CIRC);
    await p.reloj.avanzar(15000);
    assert.ok(Math.abs(cuenta(p).largo - CIRC / 2) <= 0.25);
    await p.reloj.avanzar(14999);
    assert.equal(cuenta(p).largo, 0.25);
    await p.reloj.avanzar(1);
    assert.deepEqual(cuenta(p), { largo: 0, segundos: "·", urgente: true });
  });
  await t.test("caduca_en_s 25 cuenta desde 25 y sigue el reloj", async () => {
    const p = await mostrando({ pin: "1", ventana: 1, caduca_en_s: 25 });
    assert.equal(cuenta(p).segundos, "25");
    await p.reloj.avanzar(20500);
    assert.deepEqual(cuenta(p), { largo: largoEsperado(4500), segundos: "5", urgente: true });
  });
});

test("la cuenta sigue al reloj, también con el código siguiente y tras una celebración", async () => {
  const dos = [solicitud("a", "Ana"), solicitud("b", "Bea")];
  const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 12000 }, dos);
  // Every 37 ms through the code: the arc drops in quarter units, the seconds change on reaching
  // each whole second and the warning comes on below 5 s.
  const repasar = async (cambia, hasta) => {
    for (let t = 0; t < hasta; t += 37) {
      const resta = cambia - t;
      assert.deepEqual(cuenta(p), {
        largo: largoEsperado(resta),
        segundos: resta > 0 ? String(Math.ceil(resta / 1000)) : "·",
        urgente: resta < 5000,
      }, `a ${t} ms`);
      await p.reloj.avanzar(37);
    }
  };
  // The next code is asked for at 12.3 s; until it comes, the arc stays empty.
  await repasar(12000, 12300);
  await p.responder("/codigo", 200, { pin: "2", ventana: 2, cambia_en_ms: 30000 });
  await repasar(30000, 6000);
  await p.esperaResponde({ solicitudes: [solicitud("b", "Bea")], fichadas: [{ id: "a", name: "Ana" }] });
  assert.ok(p.$(".hecho"));
  await p.reloj.avanzar(1900);
  await p.responder("/codigo", 200, { pin: "3", ventana: 2, cambia_en_ms: 24000 });
  await repasar(24000, 24100);
});

test("la vista que se oculta sigue como estaba hasta que la ventana se va", async () => {
  const p = await mostrando({ pin: "1", ventana: 1, cambia_en_ms: 20000 });
  let soltar;
  p.puente.respuestas.ocultar_popup = () => new Promise((listo) => (soltar = listo));
  await p.reloj.avanzar(6000);
  const antes = cuenta(p);
  await p.esperaResponde({ solicitudes: [] });
  assert.equal(p.est.popup, false);
  await p.reloj.avanzar(3000);
  assert.deepEqual(cuenta(p), antes);
  assert.ok(p.$(".pin"));
  soltar(null);
  await p.asentar();
  assert.ok(p.$(".tarjeta.explicacion"));
});

test("nuevo código de la misma solicitud: dígitos solo si cambia la ventana", async () => {
  const p = await mostrando({ pin: "111111", ventana: 7, cambia_en_ms: 1000 });
  const cabecera = p.$(".pop-cab");
  await p.reloj.avanzar(1300);
  await p.responder("/codigo", 200, { pin: "222222", ventana: 7, cambia_en_ms: 20000 });
  assert.equal(p.$(".pin").getAttribute("aria-label"), "PIN 1 1 1 1 1 1");
  assert.equal(p.texto("#segundos"), "20", "la cuenta sigue al registro nuevo");
  assert.equal(cuenta(p).largo, largoEsperado(20000));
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
      assert.equal(p.$(".avatar").style.backgroundColor, rgb(c.color));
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
    // Four seconds before the end of one of the clock's 30 s periods.
    const p = await paginaEnlazada({ inicio: 30000 * 56666666 + 26000 });
    await p.pulsar("#probar");
    assert.deepEqual(p.puente.ordenes("mostrar_popup").map((l) => l.args), [{ enfocar: true }]);
    assert.equal(p.texto(".pop-nombre strong"), "Prueba");
    assert.equal(p.$(".avatar").style.backgroundColor, rgb("#5c4fe6"));
    const etiqueta = p.$(".pin").getAttribute("aria-label");
    assert.match(etiqueta, /^PIN [1-9]( \d){5}$/);
    assert.deepEqual(cuenta(p), { largo: largoEsperado(4000), segundos: "4", urgente: true });
    await p.reloj.avanzar(4000);
    assert.deepEqual(cuenta(p), { largo: 0, segundos: "·", urgente: true });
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
    // Its code comes after the close, or before the exit has ended.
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
  await p.reloj.avanzar(1000);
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
