// The clipboard namespace of the page bridge. Nothing without the bridge.
(function () {
  'use strict';
  var bridge = window.__ORVEX__;
  if (!bridge || !bridge.core || bridge.clipboardManager) return;
  var invoke = bridge.core.invoke;
  Object.defineProperty(bridge, 'clipboardManager', {
    enumerable: true,
    value: Object.freeze({
      writeText: function (text) {
        return invoke('plugin:clipboard-manager|write_text', { text: String(text) });
      },
      readText: function () {
        return invoke('plugin:clipboard-manager|read_text', {});
      },
    }),
  });
})();
