// A part of the page that holds the focus: while it is held, everything outside it is `inert`
// (no focus, no Tab stop, no pointer), including whatever is mounted later beside it, such as a
// dialog's portal. Holds stack: the newest hold of the highest rank wins, so the lock screen stays
// in charge of a chooser opened before it, and a chooser of a dialog opened above it. Tab and
// Shift+Tab wrap around inside the held part: past its last control the browser would otherwise
// move the focus to the document itself.

export const RANK_DIALOG = 0;
export const RANK_LOCK = 1;
// The notice that the program has stopped: nothing else of the page works any more.
export const RANK_GONE = 2;

interface Hold {
    el: Element;
    rank: number;
    seq: number;
    // Where the focus goes when it is found outside the held part.
    refocus?: () => void;
}

const holds: Hold[] = [];
// The elements this module made inert (never those that were inert already).
const marked = new Set<Element>();
let observer: MutationObserver | null = null;
let seq = 0;

function current(): Hold | undefined {
    let best: Hold | undefined;
    for (const h of holds) if (!best || h.rank > best.rank || (h.rank === best.rank && h.seq > best.seq)) best = h;
    return best;
}

// The siblings of the held element and of each of its ancestors up to the body; the parents
// whose children are watched.
function outside(el: Element): { others: Set<Element>; parents: Element[] } {
    const others = new Set<Element>();
    const parents: Element[] = [];
    for (let node: Element = el; node.parentElement && node !== document.body; node = node.parentElement) {
        const parent = node.parentElement;
        parents.push(parent);
        for (const sibling of parent.children) if (sibling !== node) others.add(sibling);
    }
    return { others, parents };
}

function apply(): void {
    const hold = current();
    const { others, parents } = hold && hold.el.isConnected ? outside(hold.el) : { others: new Set<Element>(), parents: [] };
    for (const el of [...marked])
        if (!others.has(el)) {
            el.removeAttribute('inert');
            marked.delete(el);
        }
    for (const el of others)
        if (!el.hasAttribute('inert')) {
            el.setAttribute('inert', '');
            marked.add(el);
        }
    observer?.disconnect();
    if (hold) {
        observer ??= new MutationObserver(apply);
        for (const p of parents) observer.observe(p, { childList: true });
        // A control outside that had the focus (an autofocus field of a dialog mounted under the
        // held part) gives it back.
        const active = document.activeElement;
        if (active && active !== document.body && !hold.el.contains(active)) {
            (active as HTMLElement).blur?.();
            hold.refocus?.();
        }
    }
}

const TABBABLE =
    'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
    'textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function tabbables(el: Element): HTMLElement[] {
    return [...el.querySelectorAll<HTMLElement>(TABBABLE)].filter(
        (c) => c.tabIndex >= 0 && !c.closest('[inert]') && c.getClientRects().length > 0,
    );
}

function onTab(e: KeyboardEvent): void {
    if (e.key !== 'Tab' || e.defaultPrevented) return;
    const hold = current();
    if (!hold || !hold.el.isConnected) return;
    const stops = tabbables(hold.el);
    if (stops.length === 0) {
        e.preventDefault();
        return;
    }
    const active = document.activeElement;
    const at = active instanceof HTMLElement ? stops.indexOf(active) : -1;
    const last = stops.length - 1;
    if (at === -1 || (!e.shiftKey && at === last) || (e.shiftKey && at === 0)) {
        e.preventDefault();
        stops[e.shiftKey ? last : 0].focus();
    }
}

// Holds the focus in `el` until the returned release runs.
export function holdFocus(el: Element, rank = RANK_DIALOG, refocus?: () => void): () => void {
    const hold: Hold = { el, rank, seq: ++seq, refocus };
    if (holds.length === 0) document.addEventListener('keydown', onTab, true);
    holds.push(hold);
    apply();
    let released = false;
    return () => {
        if (released) return;
        released = true;
        holds.splice(holds.indexOf(hold), 1);
        if (holds.length === 0) document.removeEventListener('keydown', onTab, true);
        apply();
    };
}
