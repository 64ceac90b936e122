// The script bridge: one global object through which our page reaches the native side.
// Every call travels as a JSON text to the native message handler "puente"; the answer is an
// envelope {ok, valor} or {ok: false, error}, and a failure rejects with the text itself.
(function () {
  "use strict";
  if (window.__puente) return;
  var canal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.puente;
  var etiqueta = window.__puente_etiqueta;
  var oyentes = new Map();
  var siguienteOyente = 1;

  function base64(bytes) {
    var texto = "";
    for (var i = 0; i < bytes.length; i++) texto += String.fromCharCode(bytes[i]);
    return btoa(texto);
  }

  function enviar(mensaje) {
    if (!canal) return Promise.reject("no bridge");
    var texto;
    try {
      texto = JSON.stringify(mensaje);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return canal.postMessage(texto).then(
      function (sobre) {
        if (sobre && sobre.ok) return sobre.valor === undefined ? null : sobre.valor;
        throw sobre && typeof sobre.error === "string" ? sobre.error : "invalid answer";
      },
      function (e) {
        throw e && typeof e.message === "string" ? e.message : String(e);
      }
    );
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
  } catch (e) {}
})();
