// The logging namespace of the page bridge. No logging feature is registered,
// so its calls are refused by the shell. Nothing without the bridge.
(function () {
  'use strict';
  var bridge = window.__ORVEX__;
  if (!bridge || !bridge.core || bridge.log) return;
  var invoke = bridge.core.invoke;
  var LEVELS = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };
  var api = {};
  Object.keys(LEVELS).forEach(function (name) {
    api[name] = function (message) {
      return invoke('plugin:log|log', { level: LEVELS[name], message: String(message) });
    };
  });
  Object.defineProperty(bridge, 'log', { enumerable: true, value: Object.freeze(api) });
})();
