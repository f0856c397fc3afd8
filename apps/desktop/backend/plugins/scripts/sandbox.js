(function () {
  "use strict";
  // No frames in a plug-in page: nothing may load outside the plug-in's own policy.
  var refused = ["iframe", "frame", "object", "embed", "portal", "fencedframe"];
  function isRefused(name) {
    return typeof name === "string" && refused.indexOf(name.toLowerCase()) >= 0;
  }
  function noFrames() {
    return new DOMException("frames are not allowed in plugins", "NotSupportedError");
  }
  function quietly(step) {
    try {
      step();
    } catch (e) {}
  }
  var proto = Document.prototype;
  quietly(function () {
    var create = proto.createElement;
    Object.defineProperty(proto, "createElement", {
      value: function (name) {
        if (isRefused(name)) throw noFrames();
        return create.apply(this, arguments);
      },
      writable: false,
      configurable: false,
    });
  });
  quietly(function () {
    var createNS = proto.createElementNS;
    Object.defineProperty(proto, "createElementNS", {
      value: function (ns, qualified) {
        var local = typeof qualified === "string" ? qualified.slice(qualified.lastIndexOf(":") + 1) : qualified;
        if (isRefused(local)) throw noFrames();
        return createNS.apply(this, arguments);
      },
      writable: false,
      configurable: false,
    });
  });
  ["HTMLIFrameElement", "HTMLFrameElement", "HTMLObjectElement", "HTMLEmbedElement"].forEach(function (cls) {
    var C = window[cls];
    if (!C || !C.prototype) return;
    ["contentWindow", "contentDocument"].forEach(function (prop) {
      quietly(function () {
        Object.defineProperty(C.prototype, prop, {
          get: function () {
            return null;
          },
          configurable: false,
        });
      });
    });
    quietly(function () {
      Object.defineProperty(C.prototype, "getSVGDocument", {
        value: function () {
          return null;
        },
        writable: false,
        configurable: false,
      });
    });
  });
  var selector = refused.join(",");
  function sweep(node) {
    if (node.nodeType !== 1) return;
    if (isRefused(node.localName)) {
      node.remove();
      return;
    }
    var inner = node.querySelectorAll(selector);
    for (var i = 0; i < inner.length; i++) inner[i].remove();
  }
  quietly(function () {
    new MutationObserver(function (records) {
      records.forEach(function (r) {
        r.addedNodes.forEach(sweep);
      });
    }).observe(document, { childList: true, subtree: true });
  });
})();
(function () {
  "use strict";
  // Real-time communication would reach past the page policy's connect-src.
  [
    "RTCPeerConnection", "webkitRTCPeerConnection", "RTCDataChannel", "RTCRtpSender", "RTCRtpReceiver",
    "RTCIceCandidate", "RTCSessionDescription",
  ].forEach(function (name) {
    try {
      delete window[name];
      Object.defineProperty(window, name, { value: undefined, writable: false, configurable: false });
    } catch (e) {}
  });
})();
