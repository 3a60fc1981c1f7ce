(function () {
  var label = LABEL_JSON;
  var token = TOKEN_JSON;
  var callbacks = new Map();
  // Calls the shell acknowledged with {"pending": id}: their answers come through settle.
  var pending = new Map();
  // This document's calls whose reply has not come yet, by the number each was posted with.
  var posted = 0;
  var waiting = new Set();
  // Settles that came before their acknowledgement: id -> {json, upTo}. Only a call still waiting
  // for its reply can be acknowledged with the id, so a settle is kept only while one of the calls
  // waiting when it came (those posted up to `upTo`) still waits, and never more of them than
  // there are such calls; any other (meant for an earlier document, or never sent by the shell)
  // is dropped, and can never answer a later call.
  var early = new Map();
  function keepEarly(id, json) {
    if (waiting.size === 0 || early.has(id)) return;
    while (early.size >= waiting.size) early.delete(early.keys().next().value);
    early.set(id, { json: json, upTo: posted });
  }
  function replied(number) {
    waiting.delete(number);
    var oldest = waiting.size ? waiting.values().next().value : Infinity;
    early.forEach(function (kept, id) {
      if (kept.upTo < oldest) early.delete(id);
    });
  }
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
      if (!resolve) return keepEarly(id, json);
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
        var sent = post.call(raw, { token: token, msg: msg });
        var number = ++posted;
        waiting.add(number);
        return Promise.resolve(sent).then(
          function (reply) {
            var ack = typeof reply === "string" && /^\{"pending":(\d+)\}$/.exec(reply);
            var id = ack && Number(ack[1]);
            var kept = ack && early.get(id);
            if (kept) early.delete(id);
            replied(number);
            if (!ack) return reply;
            if (kept) return kept.json;
            return new Promise(function (resolve) { pending.set(id, resolve); });
          },
          function (e) {
            replied(number);
            throw e;
          }
        );
      },
      enumerable: false, configurable: false, writable: false,
    });
  }
})();
