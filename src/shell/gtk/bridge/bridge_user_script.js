(function () {
  var label = LABEL_JSON;
  var token = TOKEN_JSON;
  var callbacks = new Map();
  // Calls the shell acknowledged with {"pending": id}: their answers come through settle.
  var pending = new Map();
  var early = new Map();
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
    // The answer of an acknowledged call, as the envelope's JSON text.
    settle: function (id, json) {
      var resolve = pending.get(id);
      if (!resolve) return early.set(id, json);
      pending.delete(id);
      resolve(json);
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
      value: function (msg) {
        return Promise.resolve(post.call(raw, { token: token, msg: msg })).then(function (reply) {
          var ack = typeof reply === "string" && /^\{"pending":(\d+)\}$/.exec(reply);
          if (!ack) return reply;
          var id = Number(ack[1]);
          if (early.has(id)) {
            var json = early.get(id);
            early.delete(id);
            return json;
          }
          return new Promise(function (resolve) { pending.set(id, resolve); });
        });
      },
      enumerable: false, configurable: false, writable: false,
    });
  }
})();
