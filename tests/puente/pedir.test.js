// The bridge's fetch (`__puente.pedir`) over a fake native side.
"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SCRIPT = fs.readFileSync(path.join(__dirname, "../../src/marco/puente_http.js"), "utf8");

// A fake native side: answers "marco:http|*" calls from a scripted answer and a list of
// body pieces; every call is recorded. `retener` holds one operation's answers until released.
function cargar({ respuesta = { estado: 200, texto_estado: "OK", cabeceras: [] }, piezas = [], fallos = {} } = {}) {
  const llamadas = [];
  const retenidas = {};
  const retener = new Set();
  let siguiente = 7;
  let leidas = 0;
  function contestar(nombre, args) {
    const op = nombre.split("|")[1];
    if (fallos[op]) return Promise.reject(fallos[op]);
    switch (op) {
      case "iniciar":
        return Promise.resolve({ id: siguiente++ });
      case "enviar":
        return Promise.resolve(Object.assign({ url: "https://servicio.prueba/x", redirigida: false, cuerpo: args.id }, respuesta));
      case "leer": {
        const i = leidas++;
        return Promise.resolve({ datos: Buffer.from(piezas[i] || []).toString("base64"), fin: i >= piezas.length - 1 });
      }
      default:
        return Promise.resolve(null);
    }
  }
  const puente = {
    __llamar(nombre, args) {
      llamadas.push([nombre, JSON.parse(JSON.stringify(args))]);
      const op = nombre.split("|")[1];
      if (retener.has(op)) {
        return new Promise((ok, mal) => {
          retenidas[op] = () => contestar(nombre, args).then(ok, mal);
        });
      }
      return contestar(nombre, args);
    }
  };
  const ventana = {
    __puente: puente, atob, btoa, TextEncoder, TextDecoder, Headers, URL, URLSearchParams, DOMException,
    ArrayBuffer, Uint8Array, Promise, Map, JSON, Symbol, Object, Array, String, Number, TypeError, Error,
    location: { href: "didurodo://local/index.html" }
  };
  ventana.window = ventana;
  vm.runInNewContext(SCRIPT, ventana);
  return { pedir: puente.pedir, llamadas, retener, retenidas, ops: () => llamadas.map((l) => l[0].split("|")[1]) };
}

const bytes = (texto) => Array.from(Buffer.from(texto, "utf8"));
const tic = () => new Promise((r) => setImmediate(r));

test("answer settles with status and headers, body read piece by piece", async () => {
  // "ñ" split across two pieces must still decode.
  const cuerpo = bytes('{"pin":"ñ"}');
  const f = cargar({
    respuesta: { estado: 200, texto_estado: "OK", cabeceras: [["Content-Type", "application/json"], ["X-A", "1"], ["x-a", "2"]] },
    piezas: [cuerpo.slice(0, 9), cuerpo.slice(9), []]
  });
  const r = await f.pedir("https://servicio.prueba/api/fichaje/pantalla/espera?tengo=a%2Cb", {
    headers: { "X-Orvane-Didurodo": "0.1.0" }
  });
  assert.deepEqual(f.ops(), ["iniciar", "enviar"]);
  assert.deepEqual(f.llamadas[0][1], {
    metodo: "GET",
    url: "https://servicio.prueba/api/fichaje/pantalla/espera?tengo=a%2Cb",
    cabeceras: [["X-Orvane-Didurodo", "0.1.0"]]
  });
  assert.equal(r.ok, true);
  assert.equal(r.status, 200);
  assert.equal(r.statusText, "OK");
  assert.equal(r.headers.get("content-type"), "application/json");
  assert.equal(r.headers.get("X-A"), "1, 2");
  assert.equal(r.bodyUsed, false);
  assert.deepEqual(await r.json(), { pin: "ñ" });
  assert.deepEqual(f.ops(), ["iniciar", "enviar", "leer", "leer", "leer"]);
  assert.ok(f.llamadas.slice(2).every(([, a]) => a.id === 7));
  await assert.rejects(r.text(), TypeError);
});

test("bodies travel as base64 with fetch's default content type", async () => {
  const casos = [
    { body: "{}", headers: { "Content-Type": "application/json" }, tipo: "application/json", texto: "{}" },
    { body: "hola ñ", headers: {}, tipo: "text/plain;charset=UTF-8", texto: "hola ñ" },
    { body: new Uint8Array([1, 2, 255]), headers: [["X", "y"]], tipo: undefined, texto: "\u0001\u0002\ufffd" }
  ];
  for (const c of casos) {
    const f = cargar({ piezas: [[]] });
    await f.pedir("https://servicio.prueba/a", { method: "POST", headers: c.headers, body: c.body });
    const args = f.llamadas[0][1];
    assert.equal(args.metodo, "POST");
    assert.equal(Buffer.from(args.cuerpo_b64, "base64").toString("utf8"), c.texto);
    const tipo = args.cabeceras.find(([n]) => n.toLowerCase() === "content-type");
    assert.equal(tipo && tipo[1], c.tipo);
  }
  const f = cargar();
  await assert.rejects(f.pedir("https://servicio.prueba/a", { method: "GET", body: "x" }), TypeError);
  assert.equal(f.llamadas.length, 0);
});

test("failures reject; an error status still answers", async () => {
  const ambito = "url not allowed on the configured scope: http://otro/x";
  const f = cargar({ fallos: { iniciar: ambito } });
  await assert.rejects(f.pedir("http://otro/x"), (e) => e instanceof TypeError && e.message === ambito);

  const g = cargar({ fallos: { enviar: "error sending request" } });
  await assert.rejects(g.pedir("https://servicio.prueba/a"), TypeError);

  const h = cargar({ respuesta: { estado: 404, texto_estado: "Not Found", cabeceras: [] }, fallos: { leer: "body cancelled" } });
  const r = await h.pedir("https://servicio.prueba/a");
  assert.equal(r.ok, false);
  assert.equal(r.status, 404);
  await assert.rejects(r.json(), TypeError);
});

test("aborting cancels the request while sending and the body while reading", async () => {
  // before anything is sent
  const antes = cargar();
  const c0 = new AbortController();
  c0.abort();
  await assert.rejects(antes.pedir("https://servicio.prueba/a", { signal: c0.signal }), { name: "AbortError" });
  assert.equal(antes.llamadas.length, 0);

  // while waiting for status and headers
  const envio = cargar();
  envio.retener.add("enviar");
  const c1 = new AbortController();
  const p1 = envio.pedir("https://servicio.prueba/espera", { signal: c1.signal });
  await tic();
  assert.deepEqual(envio.ops(), ["iniciar", "enviar"]);
  c1.abort();
  await assert.rejects(p1, { name: "AbortError" });
  assert.deepEqual(envio.llamadas[2], ["marco:http|cancelar", { id: 7 }]);

  // while the body is being read
  const cuerpo = cargar({ piezas: [[1], [2], [3]] });
  cuerpo.retener.add("leer");
  const c2 = new AbortController();
  const r = await cuerpo.pedir("https://servicio.prueba/a", { signal: c2.signal });
  const lectura = r.text();
  await tic();
  c2.abort();
  await assert.rejects(lectura, { name: "AbortError" });
  assert.deepEqual(cuerpo.llamadas.at(-1), ["marco:http|cancelar_cuerpo", { id: 7 }]);

  // after the body was read to its end, aborting does nothing
  const hecho = cargar({ piezas: [bytes("ok")] });
  const c3 = new AbortController();
  const r3 = await hecho.pedir("https://servicio.prueba/a", { signal: c3.signal });
  assert.equal(await r3.text(), "ok");
  c3.abort();
  assert.ok(!hecho.ops().includes("cancelar") && !hecho.ops().includes("cancelar_cuerpo"));
});
