// The HTTP facility's member of the bridge: `pedir`, a small fetch whose requests run in the
// native client under the page's URL scope. The promise settles once status and headers are
// in; the body is then read piece by piece, only when the page asks for it.
(function () {
  "use strict";
  var puente = window.__puente;
  if (!puente || puente.pedir) return;
  var llamar = puente.__llamar;

  function errorAborto() {
    try {
      return new DOMException("The operation was aborted.", "AbortError");
    } catch (e) {
      var error = new Error("The operation was aborted.");
      error.name = "AbortError";
      return error;
    }
  }

  function motivoAborto(senal) {
    return senal && senal.reason !== undefined ? senal.reason : errorAborto();
  }

  function errorRed(texto) {
    return new TypeError(typeof texto === "string" ? texto : String(texto && texto.message ? texto.message : texto));
  }

  function aBase64(bytes) {
    var partes = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      partes.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(partes.join(""));
  }

  function deBase64(texto) {
    var binario = atob(texto || "");
    var bytes = new Uint8Array(binario.length);
    for (var i = 0; i < binario.length; i++) bytes[i] = binario.charCodeAt(i);
    return bytes;
  }

  function listaCabeceras(entrada) {
    var lista = [];
    if (entrada === undefined || entrada === null) return lista;
    if (typeof Headers === "function" && entrada instanceof Headers) {
      entrada.forEach(function (valor, nombre) {
        lista.push([nombre, valor]);
      });
    } else if (typeof entrada[Symbol.iterator] === "function") {
      for (var par of entrada) {
        if (!par || par.length !== 2) throw new TypeError("Each header must be a [name, value] pair");
        lista.push([String(par[0]), String(par[1])]);
      }
    } else if (typeof entrada === "object") {
      Object.keys(entrada).forEach(function (nombre) {
        lista.push([nombre, String(entrada[nombre])]);
      });
    } else {
      throw new TypeError("Invalid headers");
    }
    return lista;
  }

  // Encoding would replace half of a UTF-16 pair; what the service receives must be what the page
  // gave, or nothing.
  function entero(texto, que) {
    if (!texto.isWellFormed()) throw new TypeError(que + ": a lone UTF-16 surrogate");
    return texto;
  }

  function tieneCabecera(lista, nombre) {
    return lista.some(function (par) {
      return par[0].toLowerCase() === nombre;
    });
  }

  // The body as bytes, with the content type fetch would give it when the page set none.
  function bytesCuerpo(cuerpo, lista) {
    if (cuerpo === undefined || cuerpo === null) return null;
    var tipo = null;
    var bytes;
    if (cuerpo instanceof ArrayBuffer) {
      bytes = new Uint8Array(cuerpo);
    } else if (ArrayBuffer.isView(cuerpo)) {
      bytes = new Uint8Array(cuerpo.buffer, cuerpo.byteOffset, cuerpo.byteLength);
    } else if (typeof URLSearchParams === "function" && cuerpo instanceof URLSearchParams) {
      tipo = "application/x-www-form-urlencoded;charset=UTF-8";
      bytes = new TextEncoder().encode(cuerpo.toString());
    } else {
      tipo = "text/plain;charset=UTF-8";
      bytes = new TextEncoder().encode(entero(String(cuerpo), "Invalid body"));
    }
    if (tipo && !tieneCabecera(lista, "content-type")) lista.push(["Content-Type", tipo]);
    return bytes;
  }

  function crearCabeceras(pares) {
    if (typeof Headers === "function") {
      var h = new Headers();
      (pares || []).forEach(function (par) {
        try {
          h.append(par[0], par[1]);
        } catch (e) {
          // a header the platform cannot hold is left out, as a browser would
        }
      });
      return h;
    }
    var mapa = new Map();
    (pares || []).forEach(function (par) {
      var nombre = String(par[0]).toLowerCase();
      mapa.set(nombre, mapa.has(nombre) ? mapa.get(nombre) + ", " + par[1] : String(par[1]));
    });
    return {
      get: function (nombre) {
        var v = mapa.get(String(nombre).toLowerCase());
        return v === undefined ? null : v;
      },
      has: function (nombre) {
        return mapa.has(String(nombre).toLowerCase());
      },
      forEach: function (f, este) {
        mapa.forEach(function (v, k) {
          f.call(este, v, k, this);
        }, this);
      },
      entries: function () {
        return mapa.entries();
      },
      keys: function () {
        return mapa.keys();
      },
      values: function () {
        return mapa.values();
      },
      [Symbol.iterator]: function () {
        return mapa.entries();
      }
    };
  }

  function unir(piezas, total) {
    var todo = new Uint8Array(total);
    var pos = 0;
    piezas.forEach(function (p) {
      todo.set(p, pos);
      pos += p.length;
    });
    return todo;
  }

  function resolverUrl(entrada) {
    var texto = entrada && typeof entrada === "object" && typeof entrada.url === "string" ? entrada.url : String(entrada);
    entero(texto, "Invalid URL");
    var base = typeof location !== "undefined" && location ? location.href : undefined;
    try {
      return base === undefined ? new URL(texto).href : new URL(texto, base).href;
    } catch (e) {
      throw new TypeError("Invalid URL: " + texto);
    }
  }

  function pedir(entrada, opciones) {
    opciones = opciones || {};
    var senal = opciones.signal || null;

    return new Promise(function (resolver, rechazar) {
      if (senal && senal.aborted) {
        rechazar(motivoAborto(senal));
        return;
      }
      var args;
      try {
        var lista = listaCabeceras(opciones.headers);
        var metodo = opciones.method === undefined ? "GET" : String(opciones.method);
        var bytes = bytesCuerpo(opciones.body, lista);
        args = { metodo: metodo, url: resolverUrl(entrada), cabeceras: lista };
        if (bytes) {
          var m = metodo.toUpperCase();
          if (m === "GET" || m === "HEAD") throw new TypeError("Request with GET/HEAD method cannot have body.");
          args.cuerpo_b64 = aBase64(bytes);
        }
      } catch (e) {
        rechazar(e);
        return;
      }

      // "inicio" until the id is known, "envio" until status and headers, "cuerpo", "hecho".
      var fase = "inicio";
      var id = null;
      var abortada = false;
      var lectura = null; // {rechazar} of the body being read

      function soltarSenal() {
        if (senal) senal.removeEventListener("abort", alAbortar);
      }

      function alAbortar() {
        if (abortada || fase === "hecho") return;
        abortada = true;
        var motivo = motivoAborto(senal);
        if (fase === "inicio" || fase === "envio") {
          rechazar(motivo);
          if (id !== null) llamar("marco:http|cancelar", { id: id }).catch(function () {});
        } else {
          llamar("marco:http|cancelar_cuerpo", { id: id }).catch(function () {});
          if (lectura) lectura.rechazar(motivo);
        }
        fase = "hecho";
        soltarSenal();
      }

      if (senal) senal.addEventListener("abort", alAbortar);

      function leerTodo() {
        return new Promise(function (hecho, fallo) {
          if (abortada) {
            fallo(motivoAborto(senal));
            return;
          }
          if (fase === "hecho") {
            fallo(new TypeError("The body is no longer available."));
            return;
          }
          lectura = { rechazar: fallo };
          var piezas = [];
          var total = 0;
          function paso() {
            llamar("marco:http|leer", { id: id }).then(
              function (r) {
                if (abortada) return;
                var trozo = deBase64(r && r.datos);
                piezas.push(trozo);
                total += trozo.length;
                if (r && r.fin) {
                  fase = "hecho";
                  lectura = null;
                  soltarSenal();
                  hecho(unir(piezas, total));
                } else {
                  paso();
                }
              },
              function (e) {
                if (abortada) return;
                fase = "hecho";
                lectura = null;
                soltarSenal();
                fallo(errorRed(e));
              }
            );
          }
          paso();
        });
      }

      function crearRespuesta(d) {
        var usado = false;
        function consumir() {
          if (usado) return Promise.reject(new TypeError("Body has already been consumed."));
          usado = true;
          return leerTodo();
        }
        var estado = Number(d.estado);
        var respuesta = {
          ok: estado >= 200 && estado <= 299,
          status: estado,
          statusText: typeof d.texto_estado === "string" ? d.texto_estado : "",
          url: typeof d.url === "string" ? d.url : args.url,
          redirected: !!d.redirigida,
          type: "basic",
          headers: crearCabeceras(d.cabeceras),
          arrayBuffer: function () {
            return consumir().then(function (b) {
              return b.buffer;
            });
          },
          text: function () {
            return consumir().then(function (b) {
              return new TextDecoder("utf-8").decode(b);
            });
          },
          json: function () {
            return respuesta.text().then(function (t) {
              return JSON.parse(t);
            });
          }
        };
        Object.defineProperty(respuesta, "bodyUsed", {
          enumerable: true,
          get: function () {
            return usado;
          }
        });
        return respuesta;
      }

      llamar("marco:http|iniciar", args)
        .then(function (r) {
          id = r.id;
          if (abortada) {
            llamar("marco:http|cancelar", { id: id }).catch(function () {});
            return null;
          }
          fase = "envio";
          return llamar("marco:http|enviar", { id: id });
        })
        .then(
          function (d) {
            if (abortada || d === null) return;
            fase = "cuerpo";
            resolver(crearRespuesta(d));
          },
          function (e) {
            if (abortada) return;
            fase = "hecho";
            soltarSenal();
            rechazar(errorRed(e));
          }
        );
    });
  }

  puente.pedir = pedir;
})();
