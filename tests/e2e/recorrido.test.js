// The program as the owner and her employees meet it, under a private X display with a window
// manager and a tray host, against the local stand-in of the service. Two runs of the program
// share one set of folders: the first links the computer and serves requests, the second starts
// hidden from the autostart entry with the stored token.
//
// Screenshots for the README: E2E_CAPTURAS=<folder> saves enlace.png, enlazado.png, codigo.png
// and hecho.png there on the way.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const {
  Entorno, comprobarCentrada, esperar, esperarTexto, mantener, dormir, muestraPin, normal, PROGRAMA, ARRASTRAR,
} = require('./entorno');

const CAPTURAS = process.env.E2E_CAPTURAS || null;
const ANCHO = 520;
const ALTO = 660;

// Runs the steps in order; once one fails the rest are skipped, since each builds on the last.
// A failure tells how the program runs are doing.
function pasos(t, e) {
  let roto = null;
  return async (nombre, cuerpo) => t.test(nombre, async (st) => {
    if (roto) return st.skip(`falló antes: ${roto}`);
    try {
      await cuerpo(st);
    } catch (err) {
      roto = nombre;
      for (const p of e.programas) {
        const fin = p.vivo() ? 'vivo' : `terminó: ${JSON.stringify(p.fin)}`;
        err.message += `\n[${p.nombre} ${fin}; stderr: ${p.errores.slice(-1500)}]`;
      }
      throw err;
    }
  });
}

async function guardarCaptura(e, nombre, ventana) {
  if (!CAPTURAS) return;
  fs.mkdirSync(CAPTURAS, { recursive: true });
  const destino = path.join(CAPTURAS, nombre);
  await e.captura(destino, ventana);
}

// The main window is on screen the way a raised code must be: shown, kept above every other
// window, at the top of the stack, focused and centred in the work area.
async function esperarArriba(e, ventana, que) {
  let s = null;
  try {
    return await esperar(que, async () => {
      s = await e.estadoVentana(ventana);
      return s.mapeada && s.encima && s.activa && s.arribaDelTodo ? s : null;
    }, { ms: 15000 });
  } catch (err) {
    err.message += `\núltimo estado: ${JSON.stringify(s)}`;
    throw err;
  }
}

async function esperarOculta(e, ventana, que, ms = 10000) {
  return esperar(que, async () => !(await e.estadoVentana(ventana)).mapeada, { ms });
}

// The PIN the service gives for a request now, and when it changes.
async function pinServicio(e, token, id) {
  const r = await e.servicioGet(`/codigo?solicitud=${encodeURIComponent(id)}`, token);
  assert.equal(r.estado, 200, `GET /codigo de ${id}: ${JSON.stringify(r.datos)}`);
  return { pin: r.datos.pin, cambiaEn: Date.now() + r.datos.cambia_en_ms };
}

// The screen shows the request's current PIN; retried across a change of period.
async function esperarPin(e, ventana, token, id, que) {
  let ultimo = '';
  let pin = '';
  try {
    return await esperar(que, async () => {
      ({ pin } = await pinServicio(e, token, id));
      ultimo = await e.leerPin(ventana);
      return muestraPin(ultimo, pin) ? pin : null;
    }, { ms: 15000, cada: 300 });
  } catch (err) {
    err.message += `\nPIN del servicio ${pin}; en la pantalla: ${ultimo}`;
    throw err;
  }
}

const rutaDe = (p) => p.ruta.split('?')[0].replace('/api/fichaje/pantalla', '');
const peticionesA = (e, ruta, desde = 0) => e.peticiones().filter((p) => rutaDe(p) === ruta && Date.parse(p.tiempo) >= desde);

async function clicEn(e, x, y, boton) {
  await e.xdotool('mousemove', '--sync', String(x), String(y));
  await e.xdotool('click', String(boton));
}

// "Salir" from the tray icon's menu, opened with the right button as a person does: the menu
// opens when the button is let go, not when it is pressed, and where the pointer is.
async function salirDesdeBandeja(e, programa) {
  const icono = await esperar('el icono en la bandeja', () => e.iconoBandeja());
  const antes = new Set(await e.ventanasVisiblesDe(programa));
  const nuevas = async () => (await e.ventanasVisiblesDe(programa)).filter((id) => !antes.has(id));
  // Off the icon's middle, so that a menu placed by the icon does not look placed by the pointer.
  const [px, py] = [icono.x + 4, icono.y + icono.alto - 4];
  await e.xdotool('mousemove', '--sync', String(px), String(py));
  await e.xdotool('mousedown', '3');
  await mantener('ningún menú mientras el botón sigue pulsado', async () => (await nuevas()).length === 0, { ms: 700 });
  await e.xdotool('mouseup', '3');
  const menu = await esperar('el menú de la bandeja', async () => {
    const lista = await nuevas();
    return lista.length ? lista[lista.length - 1] : null;
  });
  const m = await e.estadoVentana(menu);
  // At the pointer: one of its sides there (the screen's edge may flip it to the left).
  assert.ok(Math.abs(m.x - px) <= 1 || Math.abs(m.x + m.ancho - px) <= 1,
    `el menú junto al puntero (${px}, ${py}): ${JSON.stringify(m)}`);
  assert.match(normal(await e.leerVentana(menu)), /Abrir Salir/, 'el menú: "Abrir" y luego "Salir"');
  // Two items of equal height, "Abrir" then "Salir".
  await clicEn(e, m.x + Math.floor(m.ancho / 2), m.y + Math.floor((m.alto * 3) / 4), 1);
  const fin = await programa.esperarFin(10000);
  assert.ok(fin, `el programa sigue vivo tras "Salir"; stderr:\n${programa.errores}`);
  assert.deepEqual(fin, { codigo: 0, senal: null }, `fin tras "Salir"; stderr:\n${programa.errores}`);
}

test('enlazar, mostrar códigos encima de todo, fichar, ocultar, segundo arranque, arranque oculto, 401 y Salir',
  { timeout: 240000 }, async (t) => {
    const e = await Entorno.crear();
    t.after(() => e.cerrar());
    const paso = pasos(t, e);
    let programa;
    let ventana;
    let token;
    let tapa;

    await paso('primer arranque: ventana principal a la vista con el campo de enlace; autoarranque y marca', async () => {
      programa = e.arrancarPrograma();
      ventana = await esperar('la ventana principal', () => e.ventanaPrincipal(), { ms: 20000 });
      const s = await esperar('la ventana principal visible y activa', async () => {
        const v = await e.estadoVentana(ventana);
        return v.mapeada && v.activa ? v : null;
      }, { ms: 15000 });
      assert.equal(s.ancho, ANCHO);
      assert.equal(s.alto, ALTO);
      assert.equal(s.encima, false, 'al arrancar no está por encima de todo');
      const popup = await e.ventanasTitulo('Código para fichar');
      assert.equal(popup.length, 1, 'existe la ventana "popup"');
      assert.equal((await e.estadoVentana(popup[0])).mapeada, false, 'la ventana "popup" nunca se muestra');

      await comprobarCentrada(e, ventana, s);
      await esperarTexto(e, ventana, /Enlaza este ordenador/, 'la vista de enlace');
      assert.equal(fs.readFileSync(path.join(e.carpetaApp, 'autoarranque.ok'), 'utf8'), '1');
      const entrada = fs.readFileSync(e.entradaAutoarranque, 'utf8');
      assert.match(entrada, new RegExp(`^Exec="${PROGRAMA().replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}" --oculto$`, 'm'));
      assert.match(entrada, /^X-GNOME-Autostart-enabled=true$/m);
      await esperar('el icono en la bandeja', () => e.iconoBandeja());
      assert.ok(!fs.existsSync(e.archivoToken), 'sin token todavía');
      assert.doesNotMatch(programa.errores, /(WARNING|CRITICAL) \*\*/, 'sin avisos de GTK al arrancar');
    });

    await paso('enlazar con el código tecleado en el campo: vista enlazada, token 0600, latido y espera', async () => {
      // The link field has the focus from the start: the keys go straight to it.
      await e.xdotool('type', '--delay', '40', e.codigoEnlace.toLowerCase());
      await dormir(300);
      await guardarCaptura(e, 'enlace.png', ventana);
      await e.xdotool('key', 'Return');
      await esperarTexto(e, ventana, /Probar la ventana.*Desenlazar/, 'la vista enlazada');
      const texto = await esperarTexto(e, ventana, /Conectado a Orvane/, 'el estado "Conectado a Orvane"');
      assert.match(texto, /Local de la Plaza Mayor/);
      await guardarCaptura(e, 'enlazado.png', ventana);

      const estado = fs.statSync(e.archivoToken);
      assert.equal(estado.mode & 0o777, 0o600, 'pantalla.token solo para su dueño');
      token = fs.readFileSync(e.archivoToken, 'utf8');
      assert.match(token, /^\S+$/, 'el token recortado, sin fin de línea');

      const enlazar = peticionesA(e, '/enlazar');
      assert.equal(enlazar.length, 1);
      assert.equal(enlazar[0].estado, 200);
      assert.equal(enlazar[0].metodo, 'POST');
      // The long poll is held by the service, so it is logged only once answered: ask the service.
      await esperar('latido respondido y una espera larga abierta', async () =>
        peticionesA(e, '/latido').some((p) => p.estado === 200) &&
        (await e.control('GET', 'estado')).esperas_abiertas === 1);
      for (const p of e.peticiones()) {
        assert.equal(p.cabeceras['x-orvane-didurodo'], '0.1.0', `versión en ${p.ruta}`);
        assert.notEqual(p.estado, 400, `petición mal formada: ${JSON.stringify(p)}`);
      }
      const servicio = await e.control('GET', 'estado');
      assert.equal(servicio.pantallas.length, 1);
      assert.ok(servicio.pantallas[0].ultimo_latido, 'el latido llegó con el token');
    });

    await paso('un archivo soltado en la ventana no la cambia; la página sigue en marcha', async () => {
      const archivo = path.join(e.dir, 'soltado.txt');
      fs.writeFileSync(archivo, 'un archivo soltado\n');
      const arrastre = e.lanzar('arrastre', ARRASTRAR(), [`file://${archivo}`], { env: e.envX() });
      await esperar('la ventana de arrastre', () => /listo/.test(arrastre.salida));
      const [origen] = await e.ventanasTitulo('arrastrar-archivo');
      const o = await e.estadoVentana(origen);
      const d = await e.estadoVentana(ventana);
      const [x0, y0] = [o.x + Math.floor(o.ancho / 2), o.y + Math.floor(o.alto / 2)];
      const [x1, y1] = [d.x + Math.floor(d.ancho / 2), d.y + Math.floor(d.alto / 2)];
      await e.xdotool('mousemove', '--sync', String(x0), String(y0));
      await e.xdotool('mousedown', '1');
      // A hand's drag: small steps, each one seen by the source and the target.
      for (let i = 1; i <= 12; i++) {
        await e.xdotool('mousemove', String(Math.round(x0 + ((x1 - x0) * i) / 12)), String(Math.round(y0 + ((y1 - y0) * i) / 12)));
        await dormir(40);
      }
      // Let go only once the window has said it takes the file, as a person waits for the cursor.
      let paso = 0;
      await esperar('la ventana acepta el archivo', async () => {
        await e.xdotool('mousemove', String(x1 + (paso++ % 2)), String(y1));
        return /aceptado/.test(arrastre.salida);
      });
      await e.xdotool('mouseup', '1');
      await esperar('el arrastre terminado', () => /fin/.test(arrastre.salida));
      await arrastre.parar();
      await mantener('la vista enlazada sigue en la ventana',
        async () => /Conectado a Orvane/.test(normal(await e.leerVentana(ventana))), { ms: 2000 });
      await esperar('la espera larga sigue abierta', async () => (await e.control('GET', 'estado')).esperas_abiertas === 1);
      assert.ok(programa.vivo());
    });

    await paso('cerrar la ventana la oculta; el programa sigue en la bandeja', async () => {
      // As on a slow machine: the page's process answers the Alt of Alt+F4 only once the window is
      // hidden. The first key on the window shown again (the Escape further on) must still reach the page.
      const paginas = (await e.x('pgrep', ['-P', String(programa.pid), '-f', 'WebKitWebProcess'])).salida
        .split('\n').filter(Boolean).map(Number);
      assert.ok(paginas.length > 0, 'el proceso de la página');
      const senal = (s) => paginas.forEach((pid) => { try { process.kill(pid, s); } catch { /* already gone */ } });
      senal('SIGSTOP');
      try {
        await e.xdotool('key', '--clearmodifiers', 'alt+F4');
        await esperarOculta(e, ventana, 'la ventana oculta tras cerrarla');
        await dormir(300);
      } finally {
        senal('SIGCONT');
      }
      await mantener('el programa sigue vivo', () => programa.vivo(), { ms: 1000 });
      assert.ok(await e.iconoBandeja(), 'el icono sigue en la bandeja');
    });

    await paso('una empleada pide código: la ventana sale encima de todo, centrada y enfocada, con su PIN', async () => {
      // Another program's window covers the screen and has the focus.
      tapa = e.lanzar('tapa', 'xmessage', ['-geometry', '1280x800+0+0', 'otra ventana'], { env: e.envX() });
      await esperar('la otra ventana activa', async () => {
        const ids = (await e.ventanasTitulo('xmessage'));
        if (!ids.length) return false;
        const s = await e.estadoVentana(ids[0]);
        return s.mapeada && s.activa;
      });
      const { id } = await e.control('POST', 'solicitud', { name: 'Ana María', color_hex: '#e65c4f' });
      assert.equal(id, 's1');
      const s = await esperarArriba(e, ventana, 'la ventana encima de todo y activa');
      await comprobarCentrada(e, ventana, s);
      await esperarPin(e, ventana, token, 's1', 'el PIN de Ana María');
      const texto = await esperarTexto(e, ventana, /Ana Mar/, 'el nombre de la empleada');
      assert.match(texto, /Orvane Pro/);
    });

    await paso('el PIN se renueva al cambiar el periodo', async () => {
      // Just after a change of period the screen's fetch for it (300 ms later) may still be on its
      // way: begin once it is past, so that it is not taken for one before the next change.
      const enPeriodo = Date.now() % 30000;
      if (enPeriodo < 2000) await dormir(2000 - enPeriodo);
      const { pin, cambiaEn } = await pinServicio(e, token, 's1');
      const desde = Date.now();
      const deS1 = (p) => p.ruta.endsWith('solicitud=s1');
      // The screen asks for the next code 300 ms after the change, not before; the bound after
      // it only keeps the wait finite on a busy machine.
      const refresco = await esperar('la petición de /codigo tras el cambio de periodo', () =>
        peticionesA(e, '/codigo', cambiaEn + 250).find(deS1), { ms: cambiaEn - Date.now() + 6000, cada: 200 });
      const antes = peticionesA(e, '/codigo', desde).filter((p) => deS1(p) && Date.parse(p.tiempo) < cambiaEn + 250);
      assert.deepEqual(antes, [], `ninguna petición de /codigo antes del cambio (${new Date(cambiaEn).toISOString()})`);
      assert.ok(refresco);
      const nuevo = await esperarPin(e, ventana, token, 's1', 'el PIN nuevo');
      assert.notEqual(nuevo, pin);
      const s = await e.estadoVentana(ventana);
      assert.ok(s.mapeada && s.encima && s.activa, 'sigue a la vista, encima y activa');
    });

    await paso('otra empleada en cola, también tras una espera atascada; Escape oculta solo la solicitud mostrada', async () => {
      // The long poll that tells of Luis gets its headers and a body that never ends: the screen
      // hears of him once the poll's own 40 s run out and it polls again.
      await e.control('POST', 'cuerpo', { endpoint: 'espera', modo: 'atascar' });
      await e.control('POST', 'solicitud', { name: 'Luis' });
      await esperarTexto(e, ventana, /Después: Luis/, 'la cola "Después: Luis"', 60000);
      assert.ok(peticionesA(e, '/espera').some((p) => /cuerpo atascar: la pantalla cerró/.test(p.error || '')),
        'el programa cerró la conexión de la espera atascada');
      await guardarCaptura(e, 'codigo.png', ventana);
      await e.xdotool('key', 'Escape');
      await esperar('el código de Luis pedido', () => peticionesA(e, '/codigo').some((p) => p.ruta.endsWith('solicitud=s2')));
      await esperarPin(e, ventana, token, 's2', 'el PIN de Luis');
      const s = await esperarArriba(e, ventana, 'la ventana sigue encima de todo con el código de Luis');
      await comprobarCentrada(e, ventana, s);

      await e.xdotool('key', 'Escape');
      await esperarOculta(e, ventana, 'la ventana oculta al cerrar el último código');
      const estado = await e.control('GET', 'estado');
      assert.deepEqual(estado.solicitudes.map((x) => x.id), ['s1', 's2'], 'el servicio aún las lista');
      await mantener('las solicitudes cerradas no vuelven', async () => !(await e.estadoVentana(ventana)).mapeada,
        { ms: 1500 });
    });

    await paso('fichar: "¡Verurav hecho!" y la ventana se oculta', async () => {
      await e.control('POST', 'solicitud', { name: 'Marta Pérez', color_hex: '#2f9e6b' });
      await esperarArriba(e, ventana, 'la ventana con el código de Marta');
      await esperarPin(e, ventana, token, 's3', 'el PIN de Marta');
      await e.control('POST', 'fichar/s3');
      // The celebration shows for about two seconds: film it, then read the frames.
      const serie = await e.serieCapturas(ventana, 8000);
      assert.equal((await e.estadoVentana(ventana)).mapeada, false, 'la ventana se oculta tras la celebración');
      let vista = null;
      for (const cuadro of [...serie].reverse()) {
        if (/Verurav hecho/.test(normal(await e.leerImagen(cuadro.archivo, { conservar: true })))) {
          vista = cuadro;
          break;
        }
      }
      assert.ok(vista, `"¡Verurav hecho!" en alguno de los ${serie.length} cuadros`);
      if (CAPTURAS) fs.copyFileSync(vista.archivo, path.join(CAPTURAS, 'hecho.png'));
      const duro = serie[serie.length - 1].ms;
      assert.ok(duro >= 1500, `la celebración se ve unos 1,9 s (la ventana se ocultó a los ${duro} ms)`);
      const s = await e.estadoVentana(ventana);
      assert.equal(s.encima, false, 'ya no está por encima de todo');
      await e.control('DELETE', 'solicitud/s1');
      await e.control('DELETE', 'solicitud/s2');
      await tapa.parar();
    });

    await paso('un segundo arranque muestra la ventana principal y termina con 0', async () => {
      const segundo = e.arrancarPrograma(['--oculto']);
      const fin = await segundo.esperarFin(15000);
      assert.deepEqual(fin, { codigo: 0, senal: null }, `fin del segundo arranque; stderr:\n${segundo.errores}`);
      await esperar('la ventana principal visible y activa', async () => {
        const v = await e.estadoVentana(ventana);
        return v.mapeada && v.activa;
      });
      assert.equal((await e.ventanasTitulo('Orvane Verurav · Didurodo')).length, 1, 'una sola ventana principal');
      assert.ok(programa.vivo());
    });

    await paso('un segundo arranque sin pantalla (desde una terminal) traspasa y termina con 0', async () => {
      await e.xdotool('windowminimize', '--sync', String(ventana));
      await esperar('la ventana minimizada', async () => (await e.estadoVentana(ventana)).oculta);
      const segundo = e.arrancarPrograma(['--oculto'], { extraEnv: { DISPLAY: undefined } });
      const fin = await segundo.esperarFin(15000);
      assert.deepEqual(fin, { codigo: 0, senal: null }, `fin del segundo arranque; stderr:\n${segundo.errores}`);
      await esperar('la ventana principal restaurada y activa', async () => {
        const v = await e.estadoVentana(ventana);
        return v.mapeada && !v.oculta && v.activa;
      });
      assert.ok(programa.vivo());
    });

    await paso('minimizada: una solicitud la restaura encima de todo; si la solicitud se va, se oculta', async () => {
      await e.xdotool('windowminimize', '--sync', String(ventana));
      await esperar('la ventana minimizada', async () => (await e.estadoVentana(ventana)).oculta);
      const { id } = await e.control('POST', 'solicitud', { name: 'Inés' });
      const s = await esperarArriba(e, ventana, 'la ventana restaurada, encima de todo y activa');
      assert.equal(s.oculta, false, 'ya no está minimizada');
      await comprobarCentrada(e, ventana, s);
      await esperarPin(e, ventana, token, id, 'el PIN de Inés');
      await e.control('DELETE', `solicitud/${id}`);
      await esperarOculta(e, ventana, 'la ventana oculta cuando la solicitud desaparece');
    });

    await paso('"Salir" en el menú de la bandeja termina con 0', async () => {
      await salirDesdeBandeja(e, programa);
      assert.equal(fs.readFileSync(e.archivoToken, 'utf8'), token, 'el token sigue guardado');
    });

    await paso('arranque con "--oculto" y token: sin ventana, solo la bandeja; latido y espera en marcha', async () => {
      fs.rmSync(e.entradaAutoarranque);
      // What a write of the token cut short by a kill leaves behind: it holds a whole token.
      const resto = path.join(e.carpetaApp, '.pantalla.token.k1LL3d');
      fs.writeFileSync(resto, token, { mode: 0o600 });
      const desde = Date.now();
      programa = e.arrancarPrograma(['--oculto']);
      await esperar('latido respondido y una espera larga abierta en la nueva ejecución', async () =>
        peticionesA(e, '/latido', desde).some((p) => p.estado === 200) &&
        (await e.control('GET', 'estado')).esperas_abiertas === 1, { ms: 20000 });
      await esperar('el icono en la bandeja', () => e.iconoBandeja());
      ventana = await esperar('la ventana principal creada', () => e.ventanaPrincipal());
      await mantener('la ventana principal sigue oculta', async () => !(await e.estadoVentana(ventana)).mapeada,
        { ms: 2000 });
      assert.ok(!fs.existsSync(e.entradaAutoarranque), 'con la marca no se vuelve a escribir el autoarranque');
      assert.ok(!fs.existsSync(resto), 'el resto de una escritura cortada se borra al arrancar');
      assert.equal(fs.readFileSync(e.archivoToken, 'utf8'), token, 'el token sigue guardado');
    });

    await paso('el servicio deja de reconocer el token (401): formulario de enlace con su texto y la ventana a la vista', async () => {
      // The owner unlinked this computer elsewhere: the service forgets every token.
      await e.control('POST', 'reiniciar');
      await esperar('la ventana principal visible y activa', async () => {
        const v = await e.estadoVentana(ventana);
        return v.mapeada && v.activa;
      }, { ms: 15000 });
      await esperarTexto(e, ventana, /ya no est\S* enlazado/, 'el texto del servicio en el formulario');
      await esperarTexto(e, ventana, /Enlaza este ordenador/, 'el formulario de enlace');
      await esperar('el token borrado', () => !fs.existsSync(e.archivoToken));
      assert.ok(peticionesA(e, '/espera').some((p) => p.estado === 401), 'la espera recibió 401');
    });

    await paso('"Salir" termina con 0 también tras desenlazar', async () => {
      await salirDesdeBandeja(e, programa);
    });
  });
