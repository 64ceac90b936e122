"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { crearPagina, cuerpoLento, BASE, SCRIPT } = require("./entorno.js");

const SIN_CONEXION = "No hay conexión con Orvane. Revisa internet";

// Runs `api` inside the page and keeps its result or its failure.
function llamar(p, ruta, opciones) {
  const salida = { hecho: false };
  p.window.__opciones = opciones;
  p.ev(`api(${JSON.stringify(ruta)}, window.__opciones)`).then(
    (r) => Object.assign(salida, { hecho: true, valor: r }),
    (e) => Object.assign(salida, { hecho: true, fallo: e }),
  );
  return salida;
}

// What `api` gave for the case: its failure (`fallo`, the message; `st`, the status) or its value.
function comprobarSalida(s, c) {
  assert.ok(s.hecho);
  if (c.fallo) {
    assert.equal(s.fallo.message, c.fallo);
    assert.equal(s.fallo.status, c.st);
  } else {
    assert.equal(s.fallo, undefined);
    assert.deepEqual(JSON.parse(JSON.stringify(s.valor)), c.valor);
  }
}

test("el script lleva la base del servicio y la versión, sin otros marcadores", () => {
  assert.match(SCRIPT, /const API = "https:\/\/servicio\.prueba\/api\/fichaje\/pantalla";/);
  assert.match(SCRIPT, /const VERSION = "0\.1\.0";/);
  assert.doesNotMatch(SCRIPT, /@[A-Z_]+@/);
});

test("cabeceras y cuerpo según método y token", async (t) => {
  const casos = [
    { nombre: "GET sin token", token: null, ruta: "/espera?tengo=", op: undefined, metodo: "GET", cuerpo: undefined, cabeceras: { "X-Orvane-Didurodo": "0.1.0" } },
    { nombre: "GET con token", token: "abc", ruta: "/codigo?solicitud=7", op: {}, metodo: "GET", cuerpo: undefined, cabeceras: { "X-Orvane-Didurodo": "0.1.0", Authorization: "Bearer abc" } },
    { nombre: "POST sin token", token: null, ruta: "/enlazar", op: { method: "POST", body: { codigo_enlace: "ABCD-1234" } }, metodo: "POST", cuerpo: '{"codigo_enlace":"ABCD-1234"}', cabeceras: { "X-Orvane-Didurodo": "0.1.0", "Content-Type": "application/json" } },
    { nombre: "POST con token", token: "abc", ruta: "/latido", op: { method: "POST", body: {} }, metodo: "POST", cuerpo: "{}", cabeceras: { "X-Orvane-Didurodo": "0.1.0", "Content-Type": "application/json", Authorization: "Bearer abc" } },
  ];
  for (const c of casos) {
    await t.test(c.nombre, async () => {
      const p = await crearPagina();
      p.ev(`est.token = ${JSON.stringify(c.token)}`);
      llamar(p, c.ruta, c.op);
      const pet = p.servicio.peticiones.at(-1);
      assert.equal(pet.url, BASE + c.ruta);
      assert.equal(pet.method, c.metodo);
      assert.deepEqual(pet.headers, c.cabeceras);
      assert.equal(pet.tieneCuerpo, c.cuerpo !== undefined);
      assert.equal(pet.body, c.cuerpo);
    });
  }
});

test("respuestas: cuerpo vacío, no JSON, errores con y sin texto", async (t) => {
  const casos = [
    { nombre: "200 vacío da {}", status: 200, cuerpo: "", valor: {} },
    { nombre: "200 no JSON da {}", status: 200, cuerpo: "<html>", valor: {} },
    { nombre: "200 con datos", status: 200, cuerpo: { pin: "1" }, valor: { pin: "1" } },
    { nombre: "500 sin JSON", status: 500, cuerpo: "caído", fallo: "Error 500", st: 500 },
    { nombre: "502 vacío", status: 502, cuerpo: "", fallo: "Error 502", st: 502 },
    { nombre: "500 con error", status: 500, cuerpo: { error: "Algo falló" }, fallo: "Algo falló", st: 500 },
    { nombre: "401 con error", status: 401, cuerpo: { error: "Pantalla desenlazada" }, fallo: "Pantalla desenlazada", st: 401 },
    { nombre: "404 sin error", status: 404, cuerpo: {}, fallo: "Error 404", st: 404 },
  ];
  for (const c of casos) {
    await t.test(c.nombre, async () => {
      const p = await crearPagina();
      const s = llamar(p, "/latido", { method: "POST", body: {} });
      p.servicio.ultima("/latido").responder(c.status, c.cuerpo);
      await p.asentar();
      comprobarSalida(s, c);
    });
  }
});

test("sin respuesta: el mensaje de conexión y ningún status", async () => {
  const p = await crearPagina();
  const s = llamar(p, "/latido", { method: "POST", body: {} });
  p.servicio.ultima("/latido").fallar();
  await p.asentar();
  assert.equal(s.fallo.message, SIN_CONEXION);
  assert.equal("status" in s.fallo, false);
  assert.deepEqual(p.reloj.pendientes(), [], "el temporizador de la petición se para");
});

test("tiempos límite: 15 s por defecto, 40 s para la espera", async (t) => {
  for (const [ruta, op, limite] of [
    ["/latido", { method: "POST", body: {} }, 15000],
    ["/espera?tengo=", { timeout: 40000 }, 40000],
  ]) {
    await t.test(ruta, async () => {
      const p = await crearPagina();
      const s = llamar(p, ruta, op);
      await p.reloj.avanzar(limite - 1);
      assert.equal(s.hecho, false);
      await p.reloj.avanzar(1);
      assert.equal(p.servicio.peticiones.at(-1).abortada, true);
      assert.equal(s.fallo.message, SIN_CONEXION);
      assert.equal(s.fallo.status, undefined);
    });
  }
});

test("el plazo de la petición cubre también su cuerpo; un cuerpo que no se lee entero es un fallo", async (t) => {
  const LATIDO = ["/latido", { method: "POST", body: {} }];
  const casos = [
    { nombre: "lento dentro del plazo", pet: LATIDO, status: 200, ms: 14999, luego: "soltar", valor: { org: { name: "X" } } },
    { nombre: "sin terminar a los 15 s", pet: LATIDO, status: 200, ms: 15000, fallo: SIN_CONEXION },
    { nombre: "espera sin terminar a los 40 s", pet: ["/espera?tengo=", { timeout: 40000 }], status: 200, ms: 40000, fallo: SIN_CONEXION },
    { nombre: "cortado en un 200", pet: LATIDO, status: 200, ms: 0, luego: "cortar", fallo: SIN_CONEXION },
    { nombre: "cortado en un 500", pet: LATIDO, status: 500, ms: 0, luego: "cortar", fallo: "Error 500", st: 500 },
    { nombre: "un 401 sin terminar a los 15 s", pet: LATIDO, status: 401, ms: 15000, fallo: "Error 401", st: 401 },
  ];
  for (const c of casos) {
    await t.test(c.nombre, async () => {
      const p = await crearPagina();
      const s = llamar(p, ...c.pet);
      const pet = p.servicio.peticiones.at(-1);
      pet.responder(c.status, cuerpoLento);
      await p.reloj.avanzar(Math.max(0, c.ms - 1));
      assert.equal(s.hecho, false);
      await p.reloj.avanzar(1);
      if (c.luego === "soltar") pet.soltarCuerpo(c.valor);
      if (c.luego === "cortar") pet.cortarCuerpo();
      await p.asentar();
      comprobarSalida(s, c);
      assert.equal(pet.abortada, c.ms >= (c.pet[1].timeout || 15000), "solo el plazo aborta");
      assert.deepEqual(p.reloj.pendientes(), [], "el temporizador se para al terminar");
    });
  }
});

test("sin pedir en el puente se usa el fetch de la vista web", async () => {
  let usado = 0;
  const p = await crearPagina({
    sinPedir: true,
    antes: (w) => {
      const original = w.fetch;
      w.fetch = (u, o) => {
        usado += 1;
        return original(u, o);
      };
    },
  });
  llamar(p, "/espera?tengo=", {});
  assert.equal(usado, 1);
});
