// Start-up failure: without a display the program cannot be built; it reports why on stderr and
// ends abnormally before any window, tray icon, autostart entry or file of its own exists.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { ejecutar, ID_APP, PROGRAMA } = require('./entorno');

test('sin pantalla: mensaje de arranque en stderr y fin anormal (SIGABRT), sin dejar nada', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-didurodo-arranque-'));
  try {
    const carpeta = (n) => { const r = path.join(dir, n); fs.mkdirSync(r, { mode: 0o700 }); return r; };
    const env = {
      PATH: process.env.PATH,
      HOME: carpeta('home'),
      XDG_CONFIG_HOME: carpeta('config'),
      XDG_DATA_HOME: carpeta('data'),
      XDG_CACHE_HOME: carpeta('cache'),
      XDG_RUNTIME_DIR: carpeta('runtime'),
      XDG_CONFIG_DIRS: carpeta('xdg-sistema'),
      LANG: 'C.UTF-8',
    };
    // No core file from the expected abort.
    const r = await ejecutar('sh', ['-c', 'ulimit -c 0; exec "$0"', PROGRAMA()], { env, ms: 30000 });

    assert.equal(r.senal, 'SIGABRT', `debía terminar con SIGABRT; código ${r.codigo}, señal ${r.senal}, stderr:\n${r.errores}`);
    assert.match(r.errores, /^error al arrancar Orvane Verurav · Didurodo: \S/m);
    assert.equal(r.salida, '', 'nada en stdout');
    assert.ok(!fs.existsSync(path.join(env.XDG_CONFIG_HOME, ID_APP, 'autoarranque.ok')), 'sin marca de autoarranque');
    assert.ok(!fs.existsSync(path.join(env.XDG_CONFIG_HOME, ID_APP, 'pantalla.token')), 'sin token');
    assert.deepEqual(fs.readdirSync(env.XDG_CONFIG_DIRS), [], 'sin entrada de autoarranque del sistema');
    assert.ok(!fs.existsSync(path.join(env.XDG_CONFIG_HOME, 'autostart')), 'sin entrada de autoarranque del usuario');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
