// A link answer whose token no text can hold (half of a UTF-16 pair, valid JSON all the same):
// the page cannot store it, and the form says so instead of waiting for good. Its button comes
// back, and a second code links the computer with a token of its own.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { Entorno, esperar, esperarTexto, dormir } = require('./entorno');

async function teclearCodigo(e, codigo) {
  await e.xdotool('key', 'ctrl+a');
  await e.xdotool('type', '--delay', '40', codigo.toLowerCase());
  await dormir(300);
  await e.xdotool('key', 'Return');
}

test('un token con medio par UTF-16: el formulario dice qué falló, el botón vuelve y un segundo código enlaza',
  { timeout: 180000 }, async (t) => {
    const e = await Entorno.crear();
    t.after(() => e.cerrar());
    const programa = e.arrancarPrograma();
    const ventana = await esperar('la ventana principal', () => e.ventanaPrincipal(), { ms: 20000 });
    await esperar('la ventana principal visible y activa', async () => {
      const v = await e.estadoVentana(ventana);
      return v.mapeada && v.activa;
    }, { ms: 15000 });
    await esperarTexto(e, ventana, /Enlaza este ordenador/, 'la vista de enlace');

    // The service takes the code and answers with a token the page can read but not pass on.
    const roto = '{"token":"tok-abcdefghij\\ud800x","org":{"name":"Org"},"local":{"name":"Local"},' +
      '"pantalla":{"id":"p","name":"Ordenador"}}';
    await e.control('POST', 'cuerpo', { endpoint: 'enlazar', modo: 'basura', texto: roto });
    await teclearCodigo(e, e.codigoEnlace);
    await esperarTexto(e, ventana, /invalid message: a string holds a lone UTF-16 surrogate/, 'el error bajo el campo');
    assert.ok(!fs.existsSync(e.archivoToken), 'ningún token guardado');

    // Enter submits the form only while its button is enabled again (OCR cannot read the white
    // label on the button, so the second link is what shows it came back).

    const { codigo } = await e.control('POST', 'codigo-enlace');
    await teclearCodigo(e, codigo);
    await esperarTexto(e, ventana, /Probar la ventana.*Desenlazar/, 'la vista enlazada');
    const token = fs.readFileSync(e.archivoToken, 'utf8');
    assert.match(token, /^[A-Za-z0-9_-]+$/, 'el token del segundo enlace');
    const latido = await e.pedirServicio('POST', '/latido', { token, cuerpo: {} });
    assert.equal(latido.estado, 200, 'el servicio reconoce el token guardado');

    assert.ok(programa.vivo(), `el programa sigue; stderr:\n${programa.errores}`);
    assert.doesNotMatch(programa.errores, /(WARNING|CRITICAL) \*\*/);
  });
