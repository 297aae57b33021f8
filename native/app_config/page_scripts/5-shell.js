// The shell namespace of the page bridge (open an address with the system's
// default program) and the link handler: links meant for a new window that
// lead to another site open with the default program. Nothing without the
// bridge.
(function () {
  'use strict';
  var bridge = window.__ORVEX__;
  if (!bridge || !bridge.core || bridge.shell) return;
  var invoke = bridge.core.invoke;
  function open(path) {
    return invoke('plugin:shell|open', { path: String(path) });
  }
  Object.defineProperty(bridge, 'shell', { enumerable: true, value: Object.freeze({ open: open }) });

  document.addEventListener(
    'click',
    function (e) {
      if (e.defaultPrevented || e.button !== 0) return;
      var link = e.target && e.target.closest ? e.target.closest('a[href]') : null;
      if (!link || link.target !== '_blank') return;
      var url;
      try {
        url = new URL(link.href, window.location.href);
      } catch (err) {
        return;
      }
      if (url.origin === window.location.origin) return;
      if (!/^(https?:|mailto:|tel:)$/.test(url.protocol)) return;
      e.preventDefault();
      open(url.href).catch(function () {});
    },
    false
  );
})();
