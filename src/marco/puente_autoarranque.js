// The start-with-the-session facility's member of the bridge. The page's permission set admits
// none of these calls; they are here so that the object has the facility's shape.
(function () {
  "use strict";
  var p = window.__puente;
  if (!p || p.autoarranque) return;
  p.autoarranque = Object.freeze({
    activar: function () { return p.__llamar("marco:autoarranque|activar", {}); },
    desactivar: function () { return p.__llamar("marco:autoarranque|desactivar", {}); },
    activo: function () { return p.__llamar("marco:autoarranque|activo", {}); }
  });
})();
