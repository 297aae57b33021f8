// The notification namespace of the page bridge: desktop notifications with a
// title and a body. Nothing without the bridge.
(function () {
  'use strict';
  var bridge = window.__ORVEX__;
  if (!bridge || !bridge.core || bridge.notification) return;
  var invoke = bridge.core.invoke;
  Object.defineProperty(bridge, 'notification', {
    enumerable: true,
    value: Object.freeze({
      isPermissionGranted: function () {
        return invoke('plugin:notification|is_permission_granted', {});
      },
      requestPermission: function () {
        return invoke('plugin:notification|request_permission', {});
      },
      sendNotification: function (options) {
        var o = typeof options === 'string' ? { title: options } : options || {};
        return invoke('plugin:notification|notify', { options: { title: String(o.title || ''), body: o.body == null ? '' : String(o.body) } });
      },
    }),
  });
})();
