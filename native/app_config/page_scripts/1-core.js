// The page bridge `window.__ORVEX__`: commands, file addresses and events.
// The shell installs this script at document start in the top frame of its
// own pages only, with its configuration in place of the marker below. The
// key stays inside this closure: frames and other scripts cannot call.
(function (config) {
  'use strict';
  if (!config || typeof config.key !== 'string' || window.__ORVEX__) return;
  if (window.top !== window || config.origins.indexOf(window.location.origin) < 0) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvex;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var KEY = config.key;

  // The shell names this page's window with a token it hands over once the
  // page is committed; calls made before that wait for it.
  var token = null;
  var waiting = [];
  function bound() {
    return token ? Promise.resolve(token) : new Promise(function (resolve) { waiting.push(resolve); });
  }
  function bind(key, value) {
    if (key !== KEY || typeof value !== 'string') return;
    token = value;
    waiting.splice(0).forEach(function (resolve) { resolve(value); });
  }

  function invoke(cmd, args) {
    return bound().then(function (view) {
      return send(cmd, args, view);
    });
  }

  function send(cmd, args, view) {
    var message = { key: KEY, view: view, cmd: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message.raw = true;
    } else if (args !== undefined) {
      message.args = args;
    }
    var sent;
    try {
      sent = post(message);
    } catch (err) {
      return Promise.reject(String(err && err.message ? err.message : err));
    }
    return Promise.resolve(sent).then(
      function (envelope) {
        var reply = JSON.parse(envelope);
        if (reply.ok) return reply.value;
        throw reply.error;
      },
      function (err) {
        throw String(err && err.message ? err.message : err);
      }
    );
  }

  function convertFileSrc(path, protocol) {
    var scheme = protocol && protocol !== 'asset' ? String(protocol) + '://localhost/' : config.fileScheme;
    return scheme + encodeURIComponent(String(path));
  }

  // event name -> { id: callback }
  var listeners = Object.create(null);

  function unlisten(name, id) {
    var group = listeners[name];
    if (!group || !(id in group)) return Promise.resolve();
    delete group[id];
    return invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(function () {});
  }

  function listen(name, callback) {
    if (typeof callback !== 'function') return Promise.reject('listen needs a callback');
    name = String(name);
    return invoke('plugin:event|listen', { event: name }).then(function (id) {
      (listeners[name] = listeners[name] || Object.create(null))[id] = callback;
      return function () {
        return unlisten(name, id);
      };
    });
  }

  function once(name, callback) {
    var stop = null;
    return listen(name, function (e) {
      if (stop) stop();
      callback(e);
    }).then(function (u) {
      stop = u;
      return u;
    });
  }

  function emit(name, payload) {
    return invoke('plugin:event|emit', { event: String(name), payload: payload === undefined ? null : payload });
  }

  function emitTo(target, name, payload) {
    return invoke('plugin:event|emit_to', {
      target: target,
      event: String(name),
      payload: payload === undefined ? null : payload,
    });
  }

  // Called by the shell with the event's JSON payload as an argument.
  function deliver(key, name, payloadJson) {
    if (key !== KEY) return;
    var group = listeners[name];
    if (!group) return;
    var payload = null;
    try {
      payload = JSON.parse(payloadJson);
    } catch (err) {
      return;
    }
    Object.keys(group).forEach(function (id) {
      // A listener that an earlier one removed during this delivery is not called.
      var callback = group[id];
      if (!callback) return;
      try {
        callback({ event: name, id: Number(id), payload: payload });
      } catch (err) {
        console.error(err);
      }
    });
  }

  var DRAG_ENTER = 'orvex://drag-enter';
  var DRAG_LEAVE = 'orvex://drag-leave';
  var DRAG_DROP = 'orvex://drag-drop';

  // The window's native file drops as one stream of {type, paths, position}.
  function onDragDropEvent(callback) {
    var stops = [];
    function relay(type) {
      return function (e) {
        var p = e.payload || {};
        callback({ event: e.event, payload: { type: type, paths: p.paths || [], position: p.position || null } });
      };
    }
    return Promise.all([
      listen(DRAG_ENTER, relay('enter')),
      listen(DRAG_LEAVE, relay('leave')),
      listen(DRAG_DROP, relay('drop')),
    ]).then(function (all) {
      stops = all;
      return function () {
        stops.forEach(function (stop) {
          stop();
        });
      };
    });
  }

  var bridge = {};
  function expose(name, value) {
    Object.defineProperty(bridge, name, { value: Object.freeze(value), enumerable: true });
  }
  expose('core', { invoke: invoke, convertFileSrc: convertFileSrc });
  expose('event', {
    listen: listen,
    once: once,
    emit: emit,
    emitTo: emitTo,
    DRAG_ENTER: DRAG_ENTER,
    DRAG_LEAVE: DRAG_LEAVE,
    DRAG_DROP: DRAG_DROP,
  });
  expose('webview', { onDragDropEvent: onDragDropEvent });
  Object.defineProperty(bridge, '__deliver', { value: deliver, enumerable: false });
  Object.defineProperty(bridge, '__bind', { value: bind, enumerable: false });
  Object.defineProperty(window, '__ORVEX__', { value: bridge, enumerable: false, writable: false, configurable: false });
})(__ORVEX_BRIDGE_CONFIG__);
