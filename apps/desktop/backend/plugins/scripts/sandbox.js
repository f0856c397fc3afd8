(function () {
  "use strict";
  // No frames in a plug-in page: a frame starts its load (and the lookup of its host) before the
  // page policy refuses it, so none may exist, whoever would make it. Everything called later is
  // taken now, before the page can replace it.
  var apply = Reflect.apply;
  var define = Object.defineProperty;
  var describe = Object.getOwnPropertyDescriptor;
  var toText = String;
  var exec = RegExp.prototype.exec;
  var lastIndexOf = String.prototype.lastIndexOf;
  var slice = String.prototype.slice;
  var Refusal = DOMException;
  var frameName = /^(?:iframe|frame|object|embed|portal|fencedframe)$/i;
  // The file scheme's rule for the plug-in's own HTML and SVG, for markup from strings: a frame's
  // tag under any prefix, an entity declaration (its text is parsed as markup where it is used)
  // or a style-sheet instruction.
  var frameMarkup = /<(?:[^\t\n\f\r \/>]*:)?(?:iframe|frame|object|embed|portal|fencedframe)(?:[\t\n\f\r \/>]|$)|<!entity|<\?xml-stylesheet/i;
  function isRefused(name) {
    return apply(exec, frameName, [name]) !== null;
  }
  function framing(markup) {
    return apply(exec, frameMarkup, [markup]) !== null;
  }
  function noFrames() {
    return new Refusal("frames are not allowed in plugins", "NotSupportedError");
  }
  function quietly(step) {
    try {
      step();
    } catch (e) {}
  }
  function fixed(on, name, value) {
    quietly(function () {
      define(on, name, { value: value, writable: false, configurable: false });
    });
  }
  // Every parser a string reaches passes through a Trusted Types policy (the page policy requires
  // it): the "default" one, made here before the page runs, for plain strings, and the page's own
  // policies, whose markup meets the same refusal after their own rules.
  function refusing(rules) {
    function take(name) {
      var own = rules === null || rules === undefined ? undefined : rules[name];
      return typeof own === "function" ? own : undefined;
    }
    var html = take("createHTML");
    var script = take("createScript");
    var url = take("createScriptURL");
    var out = {};
    if (html)
      out.createHTML = function () {
        var v = apply(html, rules, arguments);
        if (v === null || v === undefined) return v;
        var text = toText(v);
        if (framing(text)) throw noFrames();
        return text;
      };
    if (script) out.createScript = script;
    if (url) out.createScriptURL = url;
    return out;
  }
  quietly(function () {
    var types = window.trustedTypes;
    if (!types) return;
    var Factory = window.TrustedTypePolicyFactory;
    var createPolicy = Factory.prototype.createPolicy;
    var pass = function (text) {
      return text;
    };
    apply(createPolicy, types, [
      "default",
      refusing({ createHTML: pass, createScript: pass, createScriptURL: pass }),
    ]);
    fixed(Factory.prototype, "createPolicy", function (name, rules) {
      return apply(createPolicy, this, [name, refusing(rules)]);
    });
  });
  // A name is read once, as the engine would read it, and that text is what the engine gets.
  var proto = Document.prototype;
  var create = proto.createElement;
  fixed(proto, "createElement", function (name) {
    var n = toText(name);
    if (isRefused(n)) throw noFrames();
    return arguments.length > 1 ? apply(create, this, [n, arguments[1]]) : apply(create, this, [n]);
  });
  function local(qualified) {
    return apply(slice, qualified, [apply(lastIndexOf, qualified, [":"]) + 1]);
  }
  // Nothing the page can replace (an array's methods among them) runs between the check and the call.
  var createNS = proto.createElementNS;
  fixed(proto, "createElementNS", function (ns, qualified) {
    var q = toText(qualified);
    if (isRefused(local(q))) throw noFrames();
    return apply(createNS, this, arguments.length > 2 ? [ns, q, arguments[2]] : [ns, q]);
  });
  // A new document's own element: createDocument(XHTML, "iframe").
  var Implementation = window.DOMImplementation;
  if (Implementation) {
    var createDocument = Implementation.prototype.createDocument;
    fixed(Implementation.prototype, "createDocument", function (ns, qualified) {
      var q = qualified === null ? "" : toText(qualified);
      if (isRefused(local(q))) throw noFrames();
      return apply(createDocument, this, arguments.length > 2 ? [ns, q, arguments[2]] : [ns, q]);
    });
  }
  // A customized built-in frame is made by its constructor, not by a name.
  var Registry = window.CustomElementRegistry;
  if (Registry) {
    var defineElement = Registry.prototype.define;
    fixed(Registry.prototype, "define", function (name, made, options) {
      if (options === undefined || options === null) return apply(defineElement, this, [name, made]);
      var base = options.extends;
      if (base === undefined) return apply(defineElement, this, [name, made, {}]);
      base = toText(base);
      if (isRefused(base)) throw noFrames();
      return apply(defineElement, this, [name, made, { extends: base }]);
    });
  }
  // Editing inserts markup where Trusted Types may not look.
  var execCommand = proto.execCommand;
  fixed(proto, "execCommand", function (command, ui, value) {
    var c = toText(command);
    var v = arguments.length > 2 ? toText(value) : "";
    if (framing(v)) throw noFrames();
    return apply(execCommand, this, [c, ui, v]);
  });
  // Markup pasted or dropped into the page is inserted by the engine, past every sink.
  var transfer = window.DataTransfer && DataTransfer.prototype.getData;
  function guard(type, Event, prop) {
    var d = Event && describe(Event.prototype, prop);
    if (!d || !d.get || !transfer) return;
    var prevent = window.Event.prototype.preventDefault;
    var stop = window.Event.prototype.stopImmediatePropagation;
    window.addEventListener(
      type,
      function (e) {
        var data = apply(d.get, e, []);
        var html = "";
        quietly(function () {
          html = data ? apply(transfer, data, ["text/html"]) : "";
        });
        if (!framing(html)) return;
        apply(prevent, e, []);
        apply(stop, e, []);
      },
      true
    );
  }
  guard("paste", window.ClipboardEvent, "clipboardData");
  guard("drop", window.DragEvent, "dataTransfer");
  // A style sheet's output and a request's document are markup no policy sees.
  fixed(window, "XSLTProcessor", undefined);
  var Request = window.XMLHttpRequest;
  if (Request) {
    var kind = describe(Request.prototype, "responseType");
    quietly(function () {
      define(Request.prototype, "responseType", {
        get: kind.get,
        set: function (t) {
          var v = toText(t);
          if (v === "document") throw noFrames();
          apply(kind.set, this, [v]);
        },
        configurable: false,
      });
      define(Request.prototype, "responseXML", {
        get: function () {
          return null;
        },
        configurable: false,
      });
    });
  }
  ["HTMLIFrameElement", "HTMLFrameElement", "HTMLObjectElement", "HTMLEmbedElement"].forEach(function (cls) {
    var C = window[cls];
    if (!C || !C.prototype) return;
    ["contentWindow", "contentDocument"].forEach(function (prop) {
      quietly(function () {
        define(C.prototype, prop, {
          get: function () {
            return null;
          },
          configurable: false,
        });
      });
    });
    fixed(C.prototype, "getSVGDocument", function () {
      return null;
    });
  });
  // Should a frame ever get past all of this, it goes at once.
  var selector = "iframe,frame,object,embed,portal,fencedframe";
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
