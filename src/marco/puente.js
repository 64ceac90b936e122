// The script bridge: one global object through which our page reaches the native side.
// Every call travels as one text to the native message handler "puente": its id, a line end, and
// the call as JSON {cmd, args|bytes}; the handler returns nothing. The id comes first, outside
// the JSON, so that the native side can answer whatever the call holds. The native side settles
// the call later by running `__puente.__resolver(id, ok, value)` in this page; a failure rejects
// with the text itself.
(function () {
  "use strict";
  if (window.__puente) return;
  var canal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.puente;
  var etiqueta = window.__puente_etiqueta;
  var tamanoMaximo = window.__puente_tamano;
  var oyentes = new Map();
  var siguienteOyente = 1;
  var pendientes = new Map();
  var siguienteLlamada = 1;
  // Ids carry this page load's own mark, so an answer meant for an earlier load of the page
  // can never settle a call of this one.
  var carga = (function () {
    var n = new Uint32Array(2);
    crypto.getRandomValues(n);
    return n[0].toString(36) + n[1].toString(36);
  })();

  function base64(bytes) {
    var texto = "";
    for (var i = 0; i < bytes.length; i++) texto += String.fromCharCode(bytes[i]);
    return btoa(texto);
  }

  function enviar(mensaje) {
    if (!canal) return Promise.reject("no bridge");
    var id = carga + ":" + siguienteLlamada++;
    var texto;
    try {
      texto = id + "\n" + JSON.stringify(mensaje);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    // The native side would refuse it all the same (no character takes fewer bytes than it
    // counts here), but only after the whole text had been copied over to it.
    if (texto.length > tamanoMaximo) return Promise.reject("invalid message: larger than " + tamanoMaximo + " bytes");
    return new Promise(function (resolver, rechazar) {
      pendientes.set(id, { resolver: resolver, rechazar: rechazar });
      try {
        canal.postMessage(texto);
      } catch (e) {
        pendientes.delete(id);
        rechazar(String(e && e.message ? e.message : e));
      }
    });
  }

  function llamar(nombre, args) {
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      var vista = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return enviar({ cmd: String(nombre), bytes: base64(vista) });
    }
    return enviar({ cmd: String(nombre), args: args === undefined ? {} : args });
  }

  var puente = {
    etiqueta: etiqueta,
    __llamar: llamar,
    invocar: function (nombre, args) {
      return llamar(nombre, args);
    },
    emitir: function (evento, payload) {
      return llamar("marco:eventos|emitir", { evento: String(evento), payload: payload === undefined ? null : payload });
    },
    escuchar: function (evento, manejador) {
      var id = siguienteOyente++;
      return llamar("marco:eventos|escuchar", { evento: String(evento), oyente: id }).then(function () {
        oyentes.set(id, { evento: String(evento), manejador: manejador });
        return id;
      });
    },
    dejar: function (id) {
      oyentes.delete(id);
      return llamar("marco:eventos|dejar", { oyente: id });
    },
    // Called by the native side to settle a call; an id it does not hold is ignored.
    __resolver: function (id, ok, valor) {
      var p = pendientes.get(id);
      if (!p) return;
      pendientes.delete(id);
      if (ok) p.resolver(valor === undefined ? null : valor);
      else p.rechazar(typeof valor === "string" ? valor : "invalid answer");
    },
    // Called by the native side to deliver an event to this page's listeners.
    __entregar: function (evento, payload) {
      oyentes.forEach(function (o, id) {
        if (o.evento !== evento) return;
        try {
          o.manejador({ event: evento, id: id, payload: payload });
        } catch (e) {
          setTimeout(function () { throw e; });
        }
      });
    }
  };
  Object.defineProperty(window, "__puente", { value: puente, writable: false, configurable: false, enumerable: false });
  try {
    delete window.__puente_etiqueta;
    delete window.__puente_tamano;
  } catch (e) {}
  // The native side learns at once that this window shows a new load of the page, and ends what
  // the last load started instead of keeping it for nobody.
  enviar({ cmd: "marco:puente|cargada" }).catch(function () {});
})();
