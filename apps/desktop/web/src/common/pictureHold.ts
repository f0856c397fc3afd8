// While the application is locked the page holds no picture. The main interface stays mounted
// behind the lock screen, hidden, so whoever un-hides it, or reads the page's memory, would see
// what it showed, pictures of a folder that locked meanwhile among them. So every picture address
// the page's elements carry is taken out while locked, kept aside and put back at the unlock
// (those set while locked too), and views that hold pictures of their own (object URLs) let go
// of them while `picturesHeld()` says so.
import { useSyncExternalStore } from 'react';

// The attributes that make an element load a picture or a film.
const ADDRESSES = ['src', 'srcset', 'poster', 'href', 'xlink:href'] as const;
const CARRIERS = 'img, source, video, audio, image, input[type="image"]';
// The key of an inline background picture among the kept values.
const BACKGROUND = '@background';

type Kept = Map<string, string>;

function inlineBackground(el: Element): string | null {
    const style = (el as HTMLElement).style as CSSStyleDeclaration | undefined;
    const value = style?.backgroundImage ?? '';
    return value.includes('url(') ? value : null;
}

function isCarrier(el: Element): boolean {
    return el.matches(CARRIERS);
}

// Takes the picture addresses out of the elements under `root` (itself included) that `keep`
// lets it touch, remembering them in `kept`.
function strip(root: Element, kept: WeakMap<Element, Kept>, held: Set<Element>, keep: (el: Element) => boolean) {
    const visit = (el: Element) => {
        if (!keep(el)) return;
        const carrier = isCarrier(el);
        const background = inlineBackground(el);
        if (!carrier && background === null) return;
        const mine = kept.get(el) ?? new Map<string, string>();
        if (carrier)
            for (const name of ADDRESSES) {
                const value = el.getAttribute(name);
                if (value === null) continue;
                mine.set(name, value);
                el.removeAttribute(name);
            }
        if (background !== null) {
            mine.set(BACKGROUND, background);
            (el as HTMLElement).style.backgroundImage = 'none';
        }
        if (mine.size === 0) return;
        kept.set(el, mine);
        held.add(el);
        // A film lets go of what it loaded only when told to load again.
        if (el instanceof HTMLMediaElement) el.load();
    };
    visit(root);
    for (const el of root.querySelectorAll(`${CARRIERS}, [style]`)) visit(el);
}

// Holds the pictures of the page under `root` until the answer is called, except inside the
// elements `spare` names (the lock screen). What the page sets while held is held too.
export function holdPictures(root: Element, spare: () => Element | null = () => null): () => void {
    const kept = new WeakMap<Element, Kept>();
    const held = new Set<Element>();
    const keep = (el: Element) => !spare()?.contains(el);
    strip(root, kept, held, keep);
    const observer = new MutationObserver((records) => {
        for (const r of records) {
            if (r.type === 'childList') {
                for (const node of r.addedNodes) if (node instanceof Element) strip(node, kept, held, keep);
            } else if (r.target instanceof Element) {
                strip(r.target, kept, held, keep);
            }
        }
    });
    observer.observe(root, {
        subtree: true,
        childList: true,
        attributes: true,
        attributeFilter: [...ADDRESSES, 'style'],
    });
    setHeld(true);
    return () => {
        observer.disconnect();
        for (const el of held) {
            for (const [name, value] of kept.get(el) ?? []) {
                if (name === BACKGROUND) {
                    if ((el as HTMLElement).style.backgroundImage === 'none') (el as HTMLElement).style.backgroundImage = value;
                } else if (el.getAttribute(name) === null) {
                    el.setAttribute(name, value);
                }
            }
        }
        held.clear();
        setHeld(false);
    };
}

let picturesAreHeld = false;
const listeners = new Set<() => void>();

function setHeld(value: boolean) {
    if (picturesAreHeld === value) return;
    picturesAreHeld = value;
    for (const l of [...listeners]) l();
}

export function picturesHeld(): boolean {
    return picturesAreHeld;
}

function subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
}

// For a view that keeps a picture of its own in memory: true while the page holds its pictures.
export function usePicturesHeld(): boolean {
    return useSyncExternalStore(subscribe, picturesHeld, picturesHeld);
}
