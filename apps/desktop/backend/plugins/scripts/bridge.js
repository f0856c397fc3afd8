// window.kesta for a plug-in page: every member sends its own method name and its arguments through
// plugin_call; page events arrive through window.__kestaEvent.
(function () {
  "use strict";
  var INSPECTOR = false;
  if (window !== window.top || "kesta" in window) return;

  var handlers = Object.create(null);

  function base64Bytes(text) {
    var raw = atob(text);
    var out = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out.buffer;
  }

  // The channel's reply: {ok:true, value}, {ok:true, bytes:<base64>} or {ok:false, error}.
  function settle(reply) {
    if (reply instanceof ArrayBuffer) return reply;
    if (reply && reply.ok === true)
      return typeof reply.bytes === "string" ? base64Bytes(reply.bytes) : reply.value;
    throw reply && "error" in reply ? reply.error : { code: "core", message: "IPC unavailable" };
  }

  function channel() {
    var w = window.webkit;
    return w && w.messageHandlers && w.messageHandlers.kplugin;
  }

  function invoke(method, args) {
    var c = channel();
    if (!c) return Promise.reject({ code: "core", message: "IPC unavailable" });
    try {
      return Promise.resolve(c.postMessage({ method: method, args: args })).then(settle);
    } catch (e) {
      return Promise.reject({ code: "core", message: "IPC unavailable" });
    }
  }

  function space(name, members) {
    var o = {};
    members.forEach(function (m) {
      var method = name + "." + m;
      o[m] = function () {
        return invoke(method, Array.prototype.slice.call(arguments));
      };
    });
    return Object.freeze(o);
  }

  Object.defineProperty(window, "__kestaEvent", {
    value: function (e) {
      var list = (e && handlers[e.name]) || [];
      list.slice().forEach(function (fn) {
        try {
          fn(e.payload);
        } catch (err) {
          console.error(err);
        }
      });
    },
    writable: false,
    enumerable: false,
    configurable: false,
  });

  function on(name, fn) {
    if (typeof fn !== "function") return;
    (handlers[name] || (handlers[name] = [])).push(fn);
  }

  function off(name, fn) {
    var list = handlers[name];
    if (!list) return;
    handlers[name] = list.filter(function (f) {
      return f !== fn;
    });
  }

  var kesta = {
    app: space("app", ["info"]),
    items: space("items", [
      "getSelected", "get", "query", "count", "thumbnailUrl", "previewUrl", "events", "setRating",
      "setLabel", "setTitle", "setNote", "setUrl", "addTags", "removeTags",
    ]),
    comments: space("comments", ["list", "add"]),
    folders: space("folders", ["virtual", "smart", "sources", "createVirtual", "addItems", "removeItems"]),
    tags: space("tags", ["list", "groups"]),
    files: space("files", ["path", "read"]),
    ui: space("ui", ["select", "open", "notify", "openExternal"]),
    storage: space("storage", ["get", "set", "remove", "keys"]),
    on: on,
    off: off,
  };
  if (!INSPECTOR) kesta.window = space("window", ["show", "hide", "close", "setTitle"]);

  Object.defineProperty(window, "kesta", {
    value: Object.freeze(kesta),
    writable: false,
    enumerable: true,
    configurable: false,
  });
})();
