// The main window's keyboard: which context a key press belongs to, whether the user is typing,
// and the order in which a press is offered to user actions, the AI keep key, the shortcut
// registry, zoom, video, rating and label digits and the fixed keys of each view.
import { bindingOfEvent, commandForEvent, isAiKeepKey, type Context } from '../shortcuts/registry';
import type { Selection } from './selection';

export type KeyContext = Extract<Context, 'grid' | 'quick' | 'viewer'>;

export function keyContext(viewerOpen: boolean, quickLookOpen: boolean): KeyContext {
    return viewerOpen ? 'viewer' : quickLookOpen ? 'quick' : 'grid';
}

// The one rule for keys that belong to what the user is working in: a text field, and anything
// inside a dialog, popover, picker or menu, keeps its keys; while a modal dialog or a context
// menu is open, the page under it gets none of them either (the focus may still sit on a card).
const OWNS_KEYS = '.modal, .popover, .ctx-menu, [role="dialog"], [role="menu"], [role="listbox"]';
const COVERS_PAGE = '[aria-modal="true"], .ctx-menu';

export function isTypingTarget(target: EventTarget | null): boolean {
    const el = target as HTMLElement | null;
    if (!el || typeof el.closest !== 'function') return false;
    const tag = el.tagName;
    if (tag === 'INPUT') return (el as HTMLInputElement).type !== 'range' || el.closest(OWNS_KEYS) !== null;
    if (tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable) return true;
    if (el.closest(OWNS_KEYS) !== null) return true;
    return el.ownerDocument?.querySelector(COVERS_PAGE) != null;
}

export interface KeyPress {
    code: string;
    key: string;
    metaKey: boolean;
    ctrlKey: boolean;
    altKey: boolean;
    shiftKey: boolean;
    target: EventTarget | null;
    isComposing?: boolean;
    preventDefault(): void;
}

export function isTyping(e: KeyPress): boolean {
    return e.isComposing === true || isTypingTarget(e.target);
}

// A key and the application menu can deliver the same panel command twice.
export const REPEAT_GUARD_MS = 250;
export const GUARDED_COMMANDS: readonly string[] = ['layout.swapSides', 'layout.inspectorPos', 'panels.sidebar', 'panels.inspector'];

export function createRepeatGuard(now: () => number = () => Date.now()) {
    let last: { id: string; at: number } | null = null;
    return {
        // False when the same guarded command was let through less than 250 ms ago.
        allow(id: string): boolean {
            if (!GUARDED_COMMANDS.includes(id)) return true;
            const t = now();
            if (last && last.id === id && t - last.at < REPEAT_GUARD_MS) return false;
            last = { id, at: t };
            return true;
        },
    };
}

export type RepeatGuard = ReturnType<typeof createRepeatGuard>;

export const LABEL_KEYS: Readonly<Record<string, string>> = { Digit6: 'red', Digit7: 'yellow', Digit8: 'green', Digit9: 'blue' };

// The digit of a key press, the keypad's digits counting as the same digits.
export function digitOf(code: string): number | null {
    const m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
    return m ? Number(m[1]) : null;
}

export const VIDEO_SEEK_S = 5;
export const FRAME_S = 1 / 30;

// The video keys of the viewer and quick look; true when the key was one.
export function videoKey(e: KeyPress, video: HTMLVideoElement, context: KeyContext): boolean {
    if (e.altKey) return false;
    const mod = e.metaKey || e.ctrlKey;
    const duration = Number.isFinite(video.duration) ? video.duration : Infinity;
    const seekTo = (t: number) => {
        video.currentTime = Math.max(0, Math.min(duration, t));
    };
    if (e.code === 'Space' && !mod && !e.shiftKey) {
        if (context !== 'viewer') return false;
        if (video.paused) void video.play()?.catch?.(() => {});
        else video.pause();
        return true;
    }
    if (mod && (e.code === 'ArrowUp' || e.code === 'ArrowDown')) {
        const v = video.volume + (e.code === 'ArrowUp' ? 0.1 : -0.1);
        video.volume = Math.max(0, Math.min(1, Math.round(v * 100) / 100));
        if (e.code === 'ArrowUp') video.muted = false;
        return true;
    }
    if (mod && (e.code === 'ArrowRight' || e.code === 'ArrowLeft')) {
        seekTo(video.currentTime + (e.code === 'ArrowRight' ? VIDEO_SEEK_S : -VIDEO_SEEK_S));
        return true;
    }
    if (!mod && (e.key === '[' || e.key === ']' || e.code === 'BracketLeft' || e.code === 'BracketRight')) {
        video.pause();
        const frames = e.shiftKey ? 10 : 1;
        const back = e.key === '[' || e.code === 'BracketLeft';
        seekTo(video.currentTime + (back ? -frames : frames) * FRAME_S);
        return true;
    }
    return false;
}

// The gallery's move: from the focus (the first item without one) to `to`; with Shift and an
// anchor the range from the anchor becomes the selection.
export function moveSelection(sel: Selection, ids: readonly number[], to: number, range: boolean): Selection {
    const id = ids[to];
    if (range && sel.anchor !== null) {
        const from = ids.indexOf(sel.anchor);
        if (from >= 0) {
            const [lo, hi] = from <= to ? [from, to] : [to, from];
            return { ids: new Set(ids.slice(lo, hi + 1)), anchor: sel.anchor, focus: id };
        }
    }
    return { ids: new Set([id]), anchor: id, focus: id };
}

export interface UserActionLike {
    name: string;
}

// What the pipeline needs of the window; each member acts on the window's current state.
export interface KeyEnv {
    context: KeyContext;
    userActionFor(binding: string): UserActionLike | null;
    runUserAction(action: UserActionLike): void;
    aiKeepPossible(): boolean;
    aiKeep(): void;
    // The command table: false when the command cannot act now.
    command(id: string): boolean;
    zoomStep(step: 1 | -1): void;
    video(): HTMLVideoElement | null;
    rate(rating: number): void;
    label(color: string): void;
    quickLook: { close(): void; step(delta: 1 | -1): void };
    viewer: { close(): void; step(delta: 1 | -1): void };
    gallery: {
        ids(): readonly number[];
        selection(): Selection;
        setSelection(sel: Selection): void;
        scrollTo(index: number): void;
        scrollPage(dir: 1 | -1): void;
        verticalNeighbor(index: number, dir: 1 | -1): number;
        spaceMode: 'preview' | 'scroll';
        openQuickLook(id: number): void;
        openViewer(index: number): void;
        back(): void;
        clear(): void;
    };
}

const ZOOM_KEYS: Readonly<Record<string, 1 | -1>> = { '+': 1, '=': 1, '-': -1 };

// Offers one key press to the window; true when it was handled (its default is then prevented).
export function handleKey(e: KeyPress, env: KeyEnv): boolean {
    const done = () => {
        e.preventDefault();
        return true;
    };
    const typing = isTyping(e);
    const ctx = env.context;
    const binding = bindingOfEvent(e);

    if (!typing && binding !== null) {
        const action = env.userActionFor(binding);
        if (action) {
            env.runUserAction(action);
            return done();
        }
    }
    if (isAiKeepKey(e, ctx, typing, env.aiKeepPossible())) {
        env.aiKeep();
        return done();
    }
    const id = commandForEvent(e, ctx, typing);
    if (id !== null && env.command(id)) return done();
    if (typing) return false;

    const mod = e.metaKey || e.ctrlKey;
    if (!mod && !e.altKey && ctx !== 'viewer') {
        const step = e.code === 'NumpadAdd' ? 1 : e.code === 'NumpadSubtract' ? -1 : ZOOM_KEYS[e.key];
        if (step !== undefined) {
            env.zoomStep(step);
            return done();
        }
    }
    if (ctx !== 'grid') {
        const video = env.video();
        if (video && videoKey(e, video, ctx)) return done();
    }
    if (mod || e.altKey) return false;

    const digit = digitOf(e.code);
    if (digit !== null) {
        const color = LABEL_KEYS[`Digit${digit}`];
        if (color) env.label(color);
        else env.rate(digit);
        if (e.shiftKey) advance(env);
        return done();
    }

    if (ctx === 'quick') {
        if (e.code === 'Space' || e.code === 'Escape' || e.code === 'Enter') env.quickLook.close();
        else if (e.code === 'ArrowLeft' || e.code === 'KeyA') env.quickLook.step(-1);
        else if (e.code === 'ArrowRight' || e.code === 'KeyD') env.quickLook.step(1);
        else return false;
        return done();
    }
    if (ctx === 'viewer') {
        if (e.code === 'Escape' || e.code === 'Enter') env.viewer.close();
        else if (e.code === 'Space') {
            // Nothing, but the page must not scroll underneath.
        } else if (e.code === 'ArrowLeft' || e.code === 'KeyA') env.viewer.step(-1);
        else if (e.code === 'ArrowRight' || e.code === 'KeyD') env.viewer.step(1);
        else return false;
        return done();
    }
    return galleryKey(e, env) ? done() : false;
}

// Shift with a digit: on to the next item.
function advance(env: KeyEnv): void {
    if (env.context === 'quick') return env.quickLook.step(1);
    if (env.context === 'viewer') return env.viewer.step(1);
    const g = env.gallery;
    const ids = g.ids();
    const focus = g.selection().focus;
    const at = focus === null ? -1 : ids.indexOf(focus);
    if (at < 0 || at + 1 >= ids.length) return;
    const next = ids[at + 1];
    g.setSelection({ ids: new Set([next]), anchor: next, focus: next });
    g.scrollTo(at + 1);
}

const ARROWS: Readonly<Record<string, 'left' | 'right' | 'up' | 'down'>> = {
    ArrowLeft: 'left',
    ArrowRight: 'right',
    ArrowUp: 'up',
    ArrowDown: 'down',
};

function galleryKey(e: KeyPress, env: KeyEnv): boolean {
    const g = env.gallery;
    switch (e.code) {
        case 'Space': {
            if (e.shiftKey) g.scrollPage(-1);
            else if (g.spaceMode === 'scroll') g.scrollPage(1);
            else {
                const focus = g.selection().focus;
                if (focus !== null) g.openQuickLook(focus);
            }
            return true;
        }
        case 'Enter': {
            const focus = g.selection().focus;
            const at = focus === null ? -1 : g.ids().indexOf(focus);
            if (at >= 0) g.openViewer(at);
            return true;
        }
        case 'Backspace':
            g.back();
            return true;
        case 'Escape':
            g.clear();
            return true;
        case 'PageDown':
            g.scrollPage(1);
            return true;
        case 'PageUp':
            g.scrollPage(-1);
            return true;
    }
    let dir = ARROWS[e.code];
    if (!dir && !e.shiftKey && e.code === 'KeyA') dir = 'left';
    if (!dir && !e.shiftKey && e.code === 'KeyD') dir = 'right';
    if (!dir) return false;
    const ids = g.ids();
    if (ids.length === 0) return true;
    const sel = g.selection();
    const focusAt = sel.focus === null ? -1 : ids.indexOf(sel.focus);
    let to: number;
    if (focusAt < 0) to = 0;
    else if (dir === 'left') to = Math.max(0, focusAt - 1);
    else if (dir === 'right') to = Math.min(ids.length - 1, focusAt + 1);
    else {
        const n = g.verticalNeighbor(focusAt, dir === 'down' ? 1 : -1);
        to = n >= 0 && n < ids.length ? n : focusAt;
    }
    g.setSelection(moveSelection(sel, ids, to, e.shiftKey));
    g.scrollTo(to);
    return true;
}
