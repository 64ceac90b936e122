// The program in a Wayland session as Debian's GNOME ships it: mutter as the compositor, with its
// Xwayland. Where an X display can be reached the program's windows go there, the one place where
// a code can come above the other windows and take the focus; with none, or when the user asks
// for Wayland, it runs on Wayland, and still serves its page and answers a second start.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { Entorno, comprobarCentrada, esperar, mantener, muestraPin, TITULO_PRINCIPAL } = require('./entorno');

// Linked beforehand, as the owner left it: the page talks to the service from its start.
async function enlazar(e) {
  const r = await e.pedirServicio('POST', '/enlazar', { cuerpo: { codigo_enlace: e.codigoEnlace } });
  assert.equal(r.estado, 200, `POST /enlazar: ${JSON.stringify(r.datos)}`);
  fs.mkdirSync(e.carpetaApp, { recursive: true, mode: 0o700 });
  fs.writeFileSync(e.archivoToken, r.datos.token, { mode: 0o600 });
  return r.datos.token;
}

function sinAvisos(p) {
  assert.doesNotMatch(p.errores, /(WARNING|CRITICAL) \*\*/, `avisos de GTK en el stderr de ${p.nombre}:\n${p.errores}`);
}

async function esperaAbierta(e, programa) {
  await esperar('la espera larga de la página abierta', async () => {
    if (!programa.vivo()) throw Object.assign(new Error(`el programa terminó: ${programa.errores}`), { fatal: true });
    return (await e.control('GET', 'estado')).esperas_abiertas === 1;
  }, { ms: 20000 });
}

test('bajo mutter con Xwayland: cada código sale de oculta encima de un terminal X11, activo, centrado y con su PIN',
  { timeout: 120000 }, async (t) => {
    const e = await Entorno.crear({ sesion: 'mutter' });
    t.after(() => e.cerrar());
    const token = await enlazar(e);
    const programa = e.arrancarPrograma(['--oculto']);
    // Found on Xwayland: the program's windows are X11 windows, though the session offers Wayland.
    const ventana = await esperar('la ventana principal en Xwayland', () => e.ventanaPrincipal(), { ms: 20000 });
    await esperaAbierta(e, programa);
    assert.equal((await e.estadoVentana(ventana)).mapeada, false, 'arranca oculta');

    e.lanzar('terminal', 'xterm', ['-geometry', '200x70+0+0'], { env: e.envX() });
    const terminal = await esperar('el terminal', async () => (await e.ventanasTitulo('xterm'))[0]);
    await esperar('el terminal arriba y activo', async () => {
      const s = await e.estadoVentana(terminal);
      return s.mapeada && s.activa && s.arribaDelTodo;
    });

    const { id } = await e.control('POST', 'solicitud', { name: 'Ana María' });
    const arriba = async () => {
      const s = await e.estadoVentana(ventana);
      return s.mapeada && s.encima && s.activa && s.arribaDelTodo;
    };
    await esperar('la ventana del código encima del terminal y activa', arriba, { ms: 15000 }).catch(async (err) => {
      err.message += `\nventana: ${JSON.stringify(await e.estadoVentana(ventana))}` +
        `\nterminal: ${JSON.stringify(await e.estadoVentana(terminal))}`;
      throw err;
    });
    await comprobarCentrada(e, ventana);
    let pin = '';
    let leido = '';
    await esperar('el PIN de Ana María en la ventana', async () => {
      ({ pin } = (await e.servicioGet(`/codigo?solicitud=${id}`, token)).datos);
      leido = await e.leerPin(ventana);
      return muestraPin(leido, pin);
    }, { ms: 15000, cada: 300 }).catch((err) => {
      err.message += `\nPIN del servicio ${pin}; en la ventana: ${leido}`;
      throw err;
    });
    // The window manager does not take it back once the request has gone by.
    await mantener('sigue encima y activa', arriba, { ms: 1500 });

    // Codes mostly come while the window is hidden: each one comes up centred again.
    const oculta = async () => !(await e.estadoVentana(ventana)).mapeada;
    let ultima = id;
    for (const nombre of ['Luis', 'Inés', 'Marta']) {
      await e.control('DELETE', `solicitud/${ultima}`);
      await esperar('la ventana oculta', oculta);
      ({ id: ultima } = await e.control('POST', 'solicitud', { name: nombre }));
      await esperar(`la ventana con el código de ${nombre} encima y activa`, arriba, { ms: 15000 });
      await comprobarCentrada(e, ventana);
    }

    // Moved by hand and hidden, it comes back where it was when the owner opens it again.
    await e.xdotool('windowmove', String(ventana), '200', '150');
    const movida = await esperar('la ventana movida', async () => {
      const s = await e.estadoVentana(ventana);
      return s.marco.x === 200 ? s.marco : null;
    });
    await e.control('DELETE', `solicitud/${ultima}`);
    await esperar('la ventana oculta', oculta);
    const segundo = e.arrancarPrograma(['--oculto']);
    assert.deepEqual(await segundo.esperarFin(15000), { codigo: 0, senal: null }, `segundo arranque:\n${segundo.errores}`);
    const dondeSeDejo = async () => {
      const s = await e.estadoVentana(ventana);
      return s.mapeada && s.marco.x === movida.x && s.marco.y === movida.y;
    };
    await esperar('la ventana a la vista donde se dejó', dondeSeDejo);
    await mantener('sigue donde se dejó', dondeSeDejo, { ms: 1000 });
    sinAvisos(programa);
  });

test('sin pantalla X que alcanzar, o si el usuario pide Wayland: en Wayland sirve la página y atiende un segundo arranque',
  { timeout: 120000 }, async (t) => {
    const e = await Entorno.crear({ sesion: 'mutter' });
    t.after(() => e.cerrar());
    await enlazar(e);
    const casos = [
      { que: 'sin DISPLAY', env: { DISPLAY: undefined, XAUTHORITY: undefined } },
      { que: 'con un DISPLAY donde no hay servidor', env: { DISPLAY: ':4711' } },
      { que: 'con GDK_BACKEND=wayland', env: { GDK_BACKEND: 'wayland' } },
    ];
    for (const caso of casos) {
      await t.test(caso.que, async () => {
        const programa = e.arrancarPrograma([], { extraEnv: caso.env });
        try {
          await esperaAbierta(e, programa);
          assert.deepEqual(await e.ventanasTitulo(TITULO_PRINCIPAL), [], 'ninguna ventana suya en Xwayland');
          const segundo = e.arrancarPrograma(['--oculto'], { extraEnv: caso.env });
          const fin = await segundo.esperarFin(15000);
          assert.deepEqual(fin, { codigo: 0, senal: null }, `fin del segundo arranque; stderr:\n${segundo.errores}`);
          await mantener('el primero sigue vivo', () => programa.vivo(), { ms: 1000 });
          sinAvisos(programa);
          sinAvisos(segundo);
        } finally {
          await programa.parar();
        }
      });
    }
  });
