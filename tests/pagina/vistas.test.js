"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { crearPagina, paginaEnlazada, solicitud } = require("./entorno.js");

const MAL_FORMADO = "El código tiene 4 letras y 4 números, por ejemplo ABCD-1234";

test("formateo del código de enlace al escribir", async () => {
  const p = await crearPagina();
  const casos = [
    ["abcd", "ABCD"],
    ["ABCD-", "ABCD"],
    ["abcd1", "ABCD-1"],
    ["abcde12", "ABCD-12"],
    ["abcd12x3", "ABCD-123"],
    ["ab1cd", "AB"],
    ["1234", ""],
    ["abcd-1234", "ABCD-1234"],
    ["ab cd 12 34", "ABCD-1234"],
    ["ABCD-12345", "ABCD-1234"],
    ["ñandú", "AND"],
  ];
  for (const [entra, sale] of casos) {
    await p.escribir(entra);
    assert.equal(p.$("#codigo").value, sale, entra);
  }
  assert.equal(p.$("#codigo").getAttribute("maxlength"), "9");
});

test("enviar un código incompleto: aviso, temblor y nada enviado", async (t) => {
  for (const valor of ["ABCD-123", "", "ABCD1234"]) {
    await t.test(JSON.stringify(valor), async () => {
      const p = await crearPagina();
      p.$("#codigo").value = valor;
      await p.enviarFormulario();
      assert.equal(p.texto("#error"), MAL_FORMADO);
      assert.ok(p.$("#codigo").classList.contains("mal"));
      assert.equal(p.$("#enlazar").disabled, false);
      assert.equal(p.servicio.peticiones.length, 0);
      // An edit removes the mark but not the text.
      await p.escribir("abc");
      assert.equal(p.$("#codigo").classList.contains("mal"), false);
      assert.equal(p.texto("#error"), MAL_FORMADO);
    });
  }
});

test("enlace correcto: token guardado antes de contarse enlazada, registro escrito, bucles en marcha", async () => {
  const p = await crearPagina();
  let tokenAlGuardar;
  p.puente.respuestas.guardar_token = () => {
    tokenAlGuardar = p.est.token;
    return null;
  };
  await p.escribir("wxyz9876");
  await p.enviarFormulario();
  const pet = p.servicio.ultima("/enlazar");
  assert.equal(pet.body, JSON.stringify({ codigo_enlace: "WXYZ-9876" }));
  assert.equal(pet.headers.Authorization, undefined);
  assert.equal(p.$("#enlazar").disabled, true);
  assert.equal(p.texto("#enlazar"), "Enlazando…");
  await p.responder("/enlazar", 200, { token: "nuevo", org: { name: "Orvane" }, local: { name: "Tienda" }, pantalla: { name: "Caja 1" } });
  await p.asentar();
  assert.deepEqual(p.puente.ordenes("guardar_token").map((l) => l.args), [{ token: "nuevo" }]);
  assert.equal(tokenAlGuardar, null);
  assert.equal(p.est.token, "nuevo");
  assert.deepEqual(JSON.parse(p.window.localStorage.getItem("orvane-pantalla")), { org: { name: "Orvane" }, local: { name: "Tienda" }, pantalla: { name: "Caja 1" } });
  assert.ok(p.$("section.principal.aparece"));
  assert.equal(p.texto("h2"), "Tienda");
  assert.equal(p.texto(".sub"), "Orvane · Caja 1");
  assert.equal(p.texto(".estado"), "Conectado a Orvane");
  assert.equal(p.texto(".cifra"), "0");
  assert.ok(!p.$(".nota").classList.contains("alerta"));
  assert.deepEqual(p.servicio.peticiones.slice(1).map((r) => [r.ruta, r.headers.Authorization]), [
    ["/espera", "Bearer nuevo"],
    ["/latido", "Bearer nuevo"],
  ]);
});

test("enlace fallido: el texto del fallo, botón de vuelta y nada guardado", async (t) => {
  const casos = [
    { nombre: "sin conexión", actuar: (p) => p.servicio.ultima("/enlazar").fallar(), texto: "No hay conexión con Orvane. Revisa internet" },
    { nombre: "error del servicio", actuar: (p) => p.servicio.ultima("/enlazar").responder(404, { error: "Código caducado" }), texto: "Código caducado" },
    { nombre: "401 como uno más", actuar: (p) => p.servicio.ultima("/enlazar").responder(401, {}), texto: "Error 401" },
    { nombre: "sin token", actuar: (p) => p.servicio.ultima("/enlazar").responder(200, { token: "  ", local: { name: "X" } }), texto: "Orvane no ha terminado de enlazar este ordenador. Inténtalo de nuevo." },
    {
      nombre: "guardar_token rechaza",
      antes: (p) => (p.puente.respuestas.guardar_token = () => { throw "Acceso denegado. (os error 5)"; }),
      actuar: (p) => p.servicio.ultima("/enlazar").responder(200, { token: "t", local: { name: "X" } }),
      texto: "Acceso denegado. (os error 5)",
    },
  ];
  for (const c of casos) {
    await t.test(c.nombre, async () => {
      const p = await crearPagina({ almacen: { "orvane-pantalla": '{"local":{"name":"Anterior"}}' } });
      if (c.antes) c.antes(p);
      await p.escribir("ABCD1234");
      await p.enviarFormulario();
      c.actuar(p);
      await p.asentar();
      await p.asentar();
      assert.equal(p.texto("#error"), c.texto);
      assert.equal(p.$("#enlazar").disabled, false);
      assert.equal(p.texto("#enlazar"), "Enlazar");
      assert.equal(p.$("#codigo").value, "ABCD-1234");
      assert.ok(p.$("#codigo").classList.contains("mal"));
      assert.equal(p.est.token, null);
      assert.equal(p.window.localStorage.getItem("orvane-pantalla"), '{"local":{"name":"Anterior"}}');
      assert.equal(p.servicio.peticiones.length, 1, "los bucles no arrancan");
    });
  }
});

test("un almacén que no deja escribir no rompe el enlace", async () => {
  const p = await crearPagina({
    antes: (w) => {
      w.Storage.prototype.setItem = () => {
        throw new w.DOMException("lleno", "QuotaExceededError");
      };
    },
  });
  await p.escribir("ABCD1234");
  await p.enviarFormulario();
  await p.responder("/enlazar", 200, { token: "t", local: { name: "Tienda" } });
  await p.asentar();
  assert.equal(p.texto("h2"), "Tienda");
  assert.equal(p.servicio.de("/espera").length, 1);
});

test("registro guardado ilegible o incompleto: textos de reserva", async (t) => {
  const casos = [
    { almacen: "no es json", h2: "Local", sub: "" },
    { almacen: "", h2: "Local", sub: "" },
    { almacen: "42", h2: "Local", sub: "" },
    { almacen: '{"org":{},"pantalla":{"name":"Caja"}}', h2: "Local", sub: " · Caja" },
    { almacen: '{"org":{"name":"O"},"local":{"name":""}}', h2: "Local", sub: "O" },
  ];
  for (const c of casos) {
    await t.test(c.almacen || "(vacío)", async () => {
      const p = await crearPagina({ token: "t", almacen: { "orvane-pantalla": c.almacen } });
      assert.equal(p.texto("h2"), c.h2);
      assert.equal(p.texto(".sub"), c.sub);
    });
  }
});

test("píldora, cifra y frase de espera", async (t) => {
  const casos = [
    { conectado: null, ids: [], pildora: "Conectando…", clase: "estado", cifra: "0", frase: "Cuando una empleada pida un código en Orvane Pro, aparecerá aquí en una ventana encima de todo." },
    { conectado: true, ids: [], pildora: "Conectado a Orvane", clase: "estado", cifra: "0" },
    { conectado: true, ids: ["a"], ocultas: ["a"], pildora: "Mostrando código", clase: "estado espera", cifra: "1", activa: true, frase: "Una empleada está esperando su código para fichar." },
    { conectado: true, ids: ["a", "b", "c"], pildora: "Mostrando código", clase: "estado espera", cifra: "3", activa: true, frase: "3 empleadas están esperando su código para fichar." },
    { conectado: false, ids: ["a", "b"], pildora: "Sin conexión. Reintentando…", clase: "estado off", cifra: "2", activa: true },
    { conectado: false, ids: [], pildora: "Sin conexión. Reintentando…", clase: "estado off", cifra: "0" },
  ];
  const p = await crearPagina({ token: "t" });
  for (const c of casos) {
    await t.test(`${c.conectado} ${c.ids.join(",")}`, () => {
      p.window.__caso = c;
      p.ev(`est.conectado = __caso.conectado; est.solicitudes = __caso.ids.map((id) => ({ id }));
            est.descartadas = new Set(__caso.ocultas || []); pintar();`);
      assert.equal(p.texto(".estado"), c.pildora);
      assert.equal(p.$(".estado").className, c.clase);
      assert.ok(p.$(".estado > span.estado-dot:first-child"));
      assert.equal(p.texto(".cifra"), c.cifra);
      assert.equal(p.$(".cifra").classList.contains("activa"), Boolean(c.activa));
      if (c.frase) assert.equal(p.texto(".explicacion p"), c.frase);
    });
  }
});

test("desenlazar pide una segunda pulsación en 4 s", async (t) => {
  await t.test("sin segunda pulsación vuelve a su estado", async () => {
    const p = await paginaEnlazada();
    await p.pulsar("#desenlazar");
    assert.equal(p.texto("#desenlazar"), "¿Seguro? Pulsa otra vez");
    assert.ok(p.$("#desenlazar").classList.contains("peligro"));
    await p.esperaResponde({ solicitudes: [] });
    await p.reloj.avanzar(3999);
    assert.equal(p.texto("#desenlazar"), "¿Seguro? Pulsa otra vez", "sobrevive a los dibujos intermedios");
    await p.reloj.avanzar(1);
    assert.equal(p.texto("#desenlazar"), "Desenlazar");
    assert.ok(!p.$("#desenlazar").classList.contains("peligro"));
    assert.equal(p.servicio.de("/desenlazar").length, 0);
  });
  await t.test("doble clic desenlaza", async () => {
    const p = await paginaEnlazada();
    await p.pulsar("#desenlazar");
    await p.pulsar("#desenlazar");
    assert.equal(p.servicio.de("/desenlazar").length, 1);
  });
});

test("un dibujo con el formulario a la vista solo refresca la línea de error", async () => {
  const p = await crearPagina();
  await p.escribir("abcd12");
  p.$("#codigo").classList.add("mal");
  p.ev(`est.error = "Otro texto"; pintar();`);
  assert.equal(p.$("#codigo").value, "ABCD-12");
  assert.equal(p.document.activeElement.id, "codigo");
  assert.ok(p.$("#codigo").classList.contains("mal"));
  assert.equal(p.texto("#error"), "Otro texto");
  assert.equal(p.est.animar, false);
});

test("nombres del servicio con marcado se ven como texto", async () => {
  const malo = '<img src=x onerror="window.__pwn=1">';
  const p = await crearPagina({ token: "t", almacen: { "orvane-pantalla": JSON.stringify({ org: { name: malo }, local: { name: malo }, pantalla: { name: "&amp;" } }) } });
  assert.equal(p.texto("h2"), malo);
  assert.equal(p.texto(".sub"), malo + " · &amp;");
  assert.equal(p.document.querySelector("img"), null);
  assert.equal(p.ev("esc(null) + '|' + esc('&amp; <a> \"x\" \\'y\\'')"), "|&amp;amp; &lt;a&gt; &quot;x&quot; &#39;y&#39;");
});

test("solicitud listada antes del código: la píldora dice Mostrando código", async () => {
  const p = await paginaEnlazada();
  await p.esperaResponde({ solicitudes: [solicitud("a", "Ana")] });
  assert.equal(p.texto(".estado"), "Mostrando código");
  assert.equal(p.texto(".cifra"), "1");
});
