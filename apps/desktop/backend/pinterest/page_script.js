// The save and open bar over the site's pictures. It runs in a script world of its own, so the
// site's scripts share the document with it but never see its token or its functions. Requests
// leave by navigating to the bridge host, which the application refuses and reads; answers come
// back through window.__zvPinDone. Everything on screen is made with createElement and style
// properties only, which pages with a strict content policy or Trusted Types still accept.
(function () {
    'use strict';
    if (window.top !== window || window.__zvPinInit) return;
    window.__zvPinInit = true;

    var L = __ZV_LABELS__;
    var TOKEN = __ZV_TOKEN__;
    var BRIDGE = 'https://' + __ZV_BRIDGE_HOST__ + '/';
    var PICTURE = 'https://' + __ZV_IMAGE_HOST__ + '/';
    var MIN_SIDE = 90;
    var BAR_GUESS = 220;
    var ANSWERS = { saved: 1, duplicate: 1, failed: 1, busy: 1 };

    var seq = 0;
    var current = null;
    var visible = false;
    var pending = new Map();
    var states = new Map();
    var frame = 0;
    var hideTimer = 0;
    var toastTimer = 0;
    var px = 0;
    var py = 0;

    function text(s) {
        return typeof s === 'string' ? s : '';
    }

    function el(tag, style) {
        var e = document.createElement(tag);
        for (var k in style) e.style.setProperty(k, style[k]);
        return e;
    }

    function span(content, style) {
        var s = el('span', style || {});
        s.appendChild(document.createTextNode(content));
        return s;
    }

    var host = el('div', {
        position: 'fixed', left: '0', top: '0', width: '0', height: '0', overflow: 'visible',
        'z-index': '2147483647', display: 'none',
    });
    var root = host.attachShadow({ mode: 'closed' });
    var bar = el('div', {
        position: 'fixed', left: '0', top: '0', display: 'flex', gap: '4px', padding: '4px',
        'border-radius': '10px', background: 'rgba(20,20,24,0.82)', 'box-shadow': '0 2px 10px rgba(0,0,0,0.35)',
        'pointer-events': 'auto',
    });
    var buttonStyle = {
        height: '28px', border: 'none', 'border-radius': '7px', padding: '0 10px', cursor: 'pointer',
        font: '600 12px system-ui, -apple-system, "Segoe UI", Roboto, sans-serif', color: '#fff',
        display: 'flex', 'align-items': 'center', gap: '6px', margin: '0',
    };
    var saveButton = el('button', Object.assign({ background: '#3b82f6' }, buttonStyle));
    var saveLabel = span(text(L.save));
    saveButton.appendChild(span('\u2193'));
    saveButton.appendChild(saveLabel);
    saveButton.appendChild(span('S', { opacity: '0.55' }));
    var openButton = el('button', Object.assign({ background: 'rgba(255,255,255,0.16)' }, buttonStyle));
    openButton.appendChild(span('\u2197'));
    openButton.title = text(L.open) + ' (O)';
    bar.appendChild(saveButton);
    bar.appendChild(openButton);
    root.appendChild(bar);

    var toastBox = el('div', {
        position: 'fixed', left: '50%', bottom: '24px', transform: 'translateX(-50%)',
        'z-index': '2147483647', display: 'none', padding: '8px 14px', 'border-radius': '10px',
        background: 'rgba(20,20,24,0.9)', color: '#fff',
        font: '600 13px system-ui, -apple-system, "Segoe UI", Roboto, sans-serif', 'pointer-events': 'none',
    });

    function matches(address) {
        return typeof address === 'string' && address.indexOf(PICTURE) === 0;
    }

    function sourceOf(img) {
        return img.currentSrc || img.src || '';
    }

    function counts(node) {
        if (!(node instanceof HTMLImageElement) || !matches(sourceOf(node))) return false;
        var r = node.getBoundingClientRect();
        return r.width >= MIN_SIDE && r.height >= MIN_SIDE;
    }

    // The largest entry of the source set on the image host, else the source itself.
    function best(img) {
        var set = img.getAttribute('srcset') || '';
        var found = '';
        var most = -1;
        set.split(',').forEach(function (entry) {
            var parts = entry.trim().split(/\s+/);
            if (!parts[0]) return;
            var address;
            try {
                address = new URL(parts[0], document.baseURI).href;
            } catch (e) {
                return;
            }
            if (!matches(address)) return;
            var n = parts[1] ? parseFloat(parts[1]) : 1;
            if (!(n >= 0)) n = 0;
            if (n > most) {
                most = n;
                found = address;
            }
        });
        return found || sourceOf(img);
    }

    function withoutQuery(address, keepQuery) {
        try {
            var u = new URL(address);
            if (!keepQuery) u.search = '';
            u.hash = '';
            return u.href;
        } catch (e) {
            return address;
        }
    }

    function pinPage(img) {
        for (var n = img; n; n = n.parentElement)
            if (n.tagName === 'A' && typeof n.href === 'string' && n.href.indexOf('/pin/') >= 0)
                return withoutQuery(n.href, false);
        return withoutQuery(location.href, true);
    }

    function dialogOf(node) {
        for (var n = node; n && n.getAttribute; n = n.parentElement)
            if (n.getAttribute('role') === 'dialog' || n.getAttribute('aria-modal') === 'true') return n;
        return null;
    }

    function hide() {
        clearTimeout(hideTimer);
        hideTimer = 0;
        host.style.display = 'none';
        visible = false;
        current = null;
    }

    function place() {
        if (!current) return;
        if (!current.isConnected) return hide();
        var r = current.getBoundingClientRect();
        if (r.bottom <= 0 || r.top >= innerHeight) return hide();
        var width = bar.offsetWidth || BAR_GUESS;
        bar.style.left = Math.max(4, Math.min(r.left + 8, innerWidth - width - 4)) + 'px';
        bar.style.top = Math.max(4, Math.min(r.bottom - 44, innerHeight - 44)) + 'px';
    }

    function label() {
        var state = current ? states.get(best(current)) : undefined;
        saveLabel.textContent =
            state === 'saving' ? text(L.saving) : state === 'saved' || state === 'duplicate' ? text(L.savedShort) : text(L.save);
        saveButton.style.opacity = state === 'saving' ? '0.6' : '1';
    }

    function show(img) {
        clearTimeout(hideTimer);
        hideTimer = 0;
        current = img;
        host.style.display = 'block';
        visible = true;
        label();
        place();
    }

    function examine() {
        frame = 0;
        var stack = document.elementsFromPoint(px, py);
        if (stack[0] === host) {
            clearTimeout(hideTimer);
            hideTimer = 0;
            return;
        }
        var dialog = stack.length ? dialogOf(stack[0]) : null;
        for (var i = 0; i < stack.length; i++) {
            if (counts(stack[i]) && (!dialog || dialog.contains(stack[i]))) return show(stack[i]);
        }
        if (!hideTimer) hideTimer = setTimeout(hide, 250);
    }

    function go(path, params) {
        location.href = BRIDGE + path + '?' + new URLSearchParams(params).toString();
    }

    function save() {
        if (!current) return;
        var address = best(current);
        if (states.get(address) === 'saving') return;
        seq += 1;
        pending.set(seq, address);
        states.set(address, 'saving');
        label();
        go('save', { t: TOKEN, n: String(seq), img: address, page: pinPage(current), title: (current.alt || '').slice(0, 300) });
    }

    function open() {
        if (current) go('open', { t: TOKEN, page: pinPage(current) });
    }

    function toast(message) {
        toastBox.textContent = message;
        toastBox.style.display = 'block';
        clearTimeout(toastTimer);
        toastTimer = setTimeout(function () {
            toastBox.style.display = 'none';
        }, 2600);
    }

    window.__zvPinDone = function (n, result) {
        var address = pending.get(Number(n));
        if (address === undefined) return;
        pending.delete(Number(n));
        if (result === 'saved' || result === 'duplicate') states.set(address, result);
        else states.delete(address);
        toast(text(Object.prototype.hasOwnProperty.call(ANSWERS, result) ? L[result] : L.failed));
        label();
    };

    function swallow(e) {
        e.preventDefault();
        e.stopPropagation();
    }
    saveButton.addEventListener('click', function (e) {
        swallow(e);
        save();
    });
    openButton.addEventListener('click', function (e) {
        swallow(e);
        open();
    });
    ['mousedown', 'mouseup', 'pointerdown', 'pointerup'].forEach(function (type) {
        bar.addEventListener(type, function (e) {
            e.stopPropagation();
        });
    });

    function editable(node) {
        while (node && node.shadowRoot && node.shadowRoot.activeElement) node = node.shadowRoot.activeElement;
        if (!node) return false;
        if (node.isContentEditable) return true;
        var tag = node.tagName;
        return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
    }

    window.addEventListener(
        'keydown',
        function (e) {
            if (!current || !visible || e.repeat || e.ctrlKey || e.altKey || e.metaKey) return;
            if (editable(document.activeElement)) return;
            var key = typeof e.key === 'string' ? e.key.toLowerCase() : '';
            if (key === 's') save();
            else if (key === 'o') open();
            else return;
            e.preventDefault();
            e.stopImmediatePropagation();
        },
        true
    );

    document.addEventListener(
        'mousemove',
        function (e) {
            px = e.clientX;
            py = e.clientY;
            if (!frame) frame = requestAnimationFrame(examine);
        },
        { capture: true, passive: true }
    );
    window.addEventListener('scroll', place, { capture: true, passive: true });
    window.addEventListener('resize', place, { passive: true });

    // Sites that rebuild their page may drop what was attached to the old root.
    function attach() {
        var top = document.documentElement;
        if (!top) return;
        if (host.parentNode !== top) top.appendChild(host);
        if (toastBox.parentNode !== top) top.appendChild(toastBox);
    }
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', attach);
    else attach();
    setInterval(attach, 2000);
})();
