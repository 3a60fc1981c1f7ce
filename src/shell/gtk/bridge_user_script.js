(function () {
  var label = LABEL_JSON;
  var token = TOKEN_JSON;
  var callbacks = new Map();
  var bridge = Object.freeze({
    label: label,
    callbacks: callbacks,
    deliver: function (handler, json) {
      var cb = callbacks.get(handler);
      if (cb) cb(JSON.parse(json));
    },
    // Several records in one call, in their order; a callback that throws stops none of the others.
    deliverAll: function (json) {
      JSON.parse(json).forEach(function (d) {
        var cb = callbacks.get(d[0]);
        if (!cb) return;
        try {
          cb(d[1]);
        } catch (e) {
          setTimeout(function () { throw e; }, 0);
        }
      });
    },
  });
  Object.defineProperty(window, "__KV_BRIDGE__", { value: bridge, enumerable: false });
  Object.defineProperty(window, "__KV_SHELL__", { value: true, enumerable: false });
  // window.webkit cannot be replaced, but the top frame's handler object can carry its own
  // postMessage; other frames keep the plain one and their calls arrive without the token.
  var raw = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kv;
  if (raw) {
    var post = Object.getPrototypeOf(raw).postMessage;
    Object.defineProperty(raw, "postMessage", {
      value: function (msg) { return post.call(raw, { token: token, msg: msg }); },
      enumerable: false, configurable: false, writable: false,
    });
  }
})();
