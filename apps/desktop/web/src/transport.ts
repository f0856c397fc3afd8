// The one door between the page and the application. Every view goes through `api` (or the lock
// and preference modules), which go through the transport chosen here, so a view cannot tell
// whether it runs in the GTK window, in serve mode or in a plain browser.
//
// WebKit (the GTK window): a user script injected into the top frame defines
// `window.__KESTA__ = { label, webviewLabel, platform, windowButtons, windowButtonsWidth,
// windowButtonsHeight, secret, mediaBase, supportLink }` and
// registers the script-message handler `kesta` with replies. Each message is
// `{ secret, type: "invoke", cmd, args }`, `{ secret, type: "dialog", kind, options }`,
// `{ secret, type: "zoom", factor }` or `{ secret, type: "window", op, ...args }`; the reply is the
// envelope `{ ok: true, value }` or `{ ok: false, error }`, with `code` beside the error when the
// refusal has one (the call then rejects with a `Refusal`). A command that answers bytes replies
// them as base64 in the envelope's "bytes", handed on as an `ArrayBuffer`. Events arrive as
// `window.__KESTA__.emit(name, payload)`.
//
// HTTP (serve mode): everything lives under the label prefix `/s/<token>/` of the page's own
// address; commands are `POST ipc/<cmd>`, events a server-sent event stream, the other page
// requests (dialogs, window operations, zoom) `POST page` with the same records as the WebKit
// messages, scheme requests `scheme/<name>/<rest>`. A byte answer comes as an
// `application/octet-stream` body in place of the JSON envelope. Serve mode's dialogs are the browser's: the
// page draws them itself (the session says "dialogs": "page"), browsing folders through
// `GET browse`; under automation the application's answer queue answers them instead.
//
// Memory (a plain browser, and tests): no application; commands answer from handlers that the
// owner installs (one may answer an `ArrayBuffer`, as a byte answer), events are emitted by hand.

import { Refusal } from './api/refusals';
import { ProgramGone, ProgramWatch, type ProbeAnswer } from './liveness';

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;

export type DialogKind = 'open' | 'save' | 'folder' | 'message' | 'confirm';

export interface DialogFilter {
    name: string;
    extensions: string[];
}

export interface DialogOptions {
    title?: string;
    directory?: boolean;
    multiple?: boolean;
    defaultPath?: string;
    filters?: DialogFilter[];
}

export type WindowButtons = 'left' | 'right' | 'none';

export type SchemeName = 'thumb' | 'preview' | 'media' | 'pin' | 'kplugin';

// What serve mode's listing route answers: the places to start from, or one folder.
export interface Place {
    kind: string;
    name: string;
    path: string;
}

export interface FolderEntry {
    name: string;
    kind: 'folder' | 'file' | 'other';
    size?: number;
    modified?: number;
}

export interface FolderListing {
    path: string;
    parent: string | null;
    entries: FolderEntry[];
    truncated: boolean;
}

export interface FolderSource {
    places(): Promise<Place[]>;
    list(path: string): Promise<FolderListing>;
}

// Draws a dialog in the page and resolves with its answer, in the form the application's dialogs
// answer (a path, a list of paths, true/false, or null when cancelled).
export type DialogDrawer = (kind: DialogKind, options: DialogOptions, folders: FolderSource) => Promise<unknown>;

let drawer: DialogDrawer | null = null;

// The entry installs the page's dialogs; without them a page-drawn dialog is cancelled.
export function setDialogDrawer(d: DialogDrawer | null): void {
    drawer = d;
}

export interface Transport {
    readonly kind: 'webkit' | 'http' | 'memory';
    // True when an application answers (GTK window or serve mode); false in a plain browser.
    readonly inShell: boolean;
    // Resolves once the labels are known (serve mode asks its session first).
    ready(): Promise<void>;
    // Labels of the window and of the web view; they throw when they cannot be read.
    windowLabel(): string;
    webviewLabel(): string;
    platform(): string;
    // Where the window's own buttons sit over the page's top edge, so the layout can leave them
    // room: "left" or "right", or "none" where the page has no such buttons over it (a browser).
    // The room their bar takes, in the page's pixels (0 while not known); both may change, and the
    // page then hears "window-buttons".
    windowButtons(): WindowButtons;
    windowButtonsRoom(): { width: number; height: number };
    // The support chat's address the application was built with; empty when there is none.
    supportLink(): string;
    // Sends a command; resolves with its value, rejects with the application's error value.
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
    listen(event: string, handler: EventHandler): Unlisten;
    // Address of a path under one of the application's URI schemes. `encodedPath` is already
    // percent-encoded as the caller wants it.
    schemeUrl(scheme: SchemeName, encodedPath: string): string;
    dialog(kind: DialogKind, options: DialogOptions): Promise<unknown>;
    // The web view's zoom; 1 is 100 %.
    setZoom(factor: number): Promise<void>;
    // An operation on the page's own window; the application's permission table decides which
    // kinds of window may use which. Without a native window (a browser tab) only what a tab can do
    // happens: full screen and closing.
    windowOp(op: WindowOp, args?: WindowOpArgs): Promise<unknown>;
    // Serve mode only: the address of a plug-in's inspector page on the plug-in's own host, which
    // the page frames; null until the application made the view. The GTK window lays the
    // plug-in's own web view over the slot instead.
    pluginFrame?(pluginId: string): Promise<string | null>;
    // Serve mode only: the application's menu bar, which the page draws because a tab has none,
    // and the choice of one of its items; an empty list where the page draws no menu bar.
    menuBar?(): readonly PageMenu[];
    menuPick?(role: 'custom' | 'quit', id?: string): Promise<void>;
    // Serve mode only: the command line that starts the program again the way it was started
    // (`make run` from its checkout, or its own file), for the notice once it has stopped; empty
    // when the program did not tell.
    startCommand?(): string;
    // Serve mode only: the windows a tab cannot open, which the page draws over itself (see
    // "page-window"): every one open now, or one by its label (null when it is gone).
    pageWindows?(): Promise<DrawnWindow[]>;
    pageWindow?(label: string): Promise<DrawnWindow | null>;
    // Serve mode only: the transport of a pin or item window the page draws, speaking with that
    // window's own session (`base`, from its record), so with that window's rights.
    windowTransport?(base: string): Transport;
    // Serve mode only: the plug-in views the page frames. A frame's bridge calls and page events
    // pass through the page: one call as that view (the reply envelope, or the bytes of a byte
    // answer), its page events, and the close of its window.
    pluginCall?(label: string, message: unknown): Promise<unknown>;
    pluginEvents?(label: string, deliver: (event: unknown) => void): () => void;
    pluginClose?(label: string): Promise<void>;
    // Serve mode only: whether the program still answers; the page's notice follows it. The
    // desktop window's page ends with the program and needs none.
    readonly program?: ProgramWatch;
}

// A window the page draws, as the application records it: a plug-in's (its page at `src`, on the
// plug-in's own host) or a pin or item window of the interface (its session's prefix at `base`).
export interface DrawnWindow {
    label: string;
    kind: 'plugin' | 'pin' | 'item';
    title: string;
    width: number;
    height: number;
    x?: number;
    y?: number;
    minWidth?: number;
    minHeight?: number;
    resizable: boolean;
    onTop: boolean;
    decorated: boolean;
    visible: boolean;
    src?: string;
    base?: string;
}

export function drawnWindow(v: unknown): DrawnWindow | null {
    if (typeof v !== 'object' || v === null) return null;
    const r = v as Record<string, unknown>;
    const kind = r.kind === 'pin' || r.kind === 'item' ? r.kind : r.kind === 'plugin' ? 'plugin' : null;
    if (typeof r.label !== 'string' || !kind) return null;
    const size = (x: unknown, d: number) => (typeof x === 'number' && Number.isFinite(x) && x > 0 ? x : d);
    const at = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : undefined);
    const text = (x: unknown) => (typeof x === 'string' ? x : undefined);
    const src = text(r.src);
    const base = text(r.base);
    // A window is drawn from where its page comes from: none, nothing to draw.
    if (kind === 'plugin' ? !src : !base) return null;
    return {
        label: r.label,
        kind,
        title: text(r.title) ?? '',
        width: size(r.width, 800),
        height: size(r.height, 600),
        x: at(r.x),
        y: at(r.y),
        minWidth: at(r.minWidth),
        minHeight: at(r.minHeight),
        resizable: r.resizable !== false,
        onTop: r.onTop === true,
        decorated: r.decorated !== false,
        visible: r.visible !== false,
        src,
        base,
    };
}

// One submenu of the application's menu bar, in both languages, as the application sends it.
export interface PageMenuEntry {
    role: string; // "custom", "separator", "about", "quit", "cut", "copy", "paste", "fullScreen" …
    id: string; // custom items only
    vi: string;
    en: string;
    accel: string; // "CmdOrCtrl+Shift+I"; empty for none
}
export interface PageMenu {
    vi: string;
    en: string;
    entries: readonly PageMenuEntry[];
}

function pageMenus(v: unknown): PageMenu[] {
    if (!Array.isArray(v)) return [];
    const text = (x: unknown) => (typeof x === 'string' ? x : '');
    return v
        .filter((m): m is Record<string, unknown> => typeof m === 'object' && m !== null && Array.isArray(m.entries))
        .map((m) => ({
            vi: text(m.vi),
            en: text(m.en),
            entries: (m.entries as unknown[])
                .filter((e): e is Record<string, unknown> => typeof e === 'object' && e !== null)
                .map((e) => ({ role: text(e.role), id: text(e.id), vi: text(e.vi), en: text(e.en), accel: text(e.accel) })),
        }));
}

export type WindowOp =
    | 'toggle_maximize'
    | 'is_fullscreen'
    | 'set_fullscreen'
    | 'set_always_on_top'
    | 'start_dragging'
    | 'close'
    | 'set_size';

export interface WindowOpArgs {
    value?: boolean;
    width?: number;
    height?: number;
}

// What a browser tab can do of the window operations.
async function tabWindowOp(op: WindowOp, args: WindowOpArgs): Promise<unknown> {
    if (typeof document === 'undefined') return null;
    switch (op) {
        case 'is_fullscreen':
            return document.fullscreenElement != null;
        case 'set_fullscreen':
            if (args.value && !document.fullscreenElement) await document.documentElement.requestFullscreen?.();
            else if (!args.value && document.fullscreenElement) await document.exitFullscreen?.();
            return null;
        case 'close':
            window.close();
            return null;
        default:
            return null;
    }
}

// ---------------------------------------------------------------------------------------------
// Shared listener registry.

class Listeners {
    private map = new Map<string, Set<EventHandler>>();

    add(event: string, handler: EventHandler, onFirst?: () => void): Unlisten {
        let set = this.map.get(event);
        if (!set) {
            set = new Set();
            this.map.set(event, set);
            onFirst?.();
        }
        // A handler subscribed twice gets two deliveries, as with separate subscriptions.
        const entry: EventHandler = (p) => handler(p);
        set.add(entry);
        return () => {
            set!.delete(entry);
        };
    }

    emit(event: string, payload: unknown): void {
        const set = this.map.get(event);
        if (!set) return;
        for (const h of [...set]) {
            try {
                h(payload);
            } catch (e) {
                console.error(`[events] handler of ${event} failed`, e);
            }
        }
    }
}

type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown; code?: unknown };

function openEnvelope(reply: unknown): unknown {
    const env = reply as Envelope | null;
    if (!env || typeof env !== 'object' || typeof env.ok !== 'boolean') {
        throw 'bad reply from the application';
    }
    if (env.ok) return env.value ?? null;
    if (typeof env.code === 'string' && typeof env.error === 'string') throw new Refusal(env.code, env.error);
    throw env.error;
}

// The shell sends a byte answer as base64 in the envelope's "bytes" (an ArrayBuffer does not
// survive its reply); the caller gets the ArrayBuffer all the same.
function bytesOf(reply: unknown): ArrayBuffer | null {
    const env = reply as { ok?: unknown; bytes?: unknown } | null;
    if (!env || typeof env !== 'object' || env.ok !== true || typeof env.bytes !== 'string') return null;
    const text = atob(env.bytes);
    const out = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out.buffer;
}

// ---------------------------------------------------------------------------------------------
// WebKit.

interface KestaConfig {
    label?: string;
    webviewLabel?: string;
    platform?: string;
    windowButtons?: string;
    windowButtonsWidth?: number;
    windowButtonsHeight?: number;
    secret?: string;
    mediaBase?: string;
    supportLink?: string;
    emit?: (name: string, payload: unknown) => void;
}

interface MessageHandler {
    postMessage(message: unknown): Promise<unknown>;
}

type KestaWindow = Window & {
    __KESTA__?: KestaConfig;
    webkit?: { messageHandlers?: { kesta?: MessageHandler } };
};

function webkitHandler(w: KestaWindow): MessageHandler | undefined {
    return w.webkit?.messageHandlers?.kesta;
}

export class WebKitTransport implements Transport {
    readonly kind = 'webkit' as const;
    readonly inShell = true;
    private listeners = new Listeners();

    constructor(private w: KestaWindow) {
        const config = w.__KESTA__!;
        config.emit = (name, payload) => this.listeners.emit(name, payload);
    }

    private get config(): KestaConfig {
        return this.w.__KESTA__ ?? {};
    }

    ready(): Promise<void> {
        return Promise.resolve();
    }

    windowLabel(): string {
        const l = this.config.label;
        if (typeof l !== 'string') throw new Error('window label unavailable');
        return l;
    }

    webviewLabel(): string {
        const l = this.config.webviewLabel ?? this.config.label;
        if (typeof l !== 'string') throw new Error('web view label unavailable');
        return l;
    }

    platform(): string {
        return this.config.platform ?? 'linux';
    }

    windowButtons(): WindowButtons {
        return this.config.windowButtons === 'left' ? 'left' : 'right';
    }

    windowButtonsRoom(): { width: number; height: number } {
        const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
        return { width: n(this.config.windowButtonsWidth), height: n(this.config.windowButtonsHeight) };
    }

    supportLink(): string {
        return typeof this.config.supportLink === 'string' ? this.config.supportLink : '';
    }

    private async post(message: Record<string, unknown>): Promise<unknown> {
        const handler = webkitHandler(this.w);
        if (!handler) throw 'command bridge unavailable';
        const reply = await handler.postMessage({ secret: this.config.secret, ...message });
        if (reply instanceof ArrayBuffer) return reply;
        return bytesOf(reply) ?? openEnvelope(reply);
    }

    invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
        return this.post({ type: 'invoke', cmd, args });
    }

    listen(event: string, handler: EventHandler): Unlisten {
        return this.listeners.add(event, handler);
    }

    schemeUrl(scheme: SchemeName, encodedPath: string): string {
        // WebKitGTK's media stack cannot read custom schemes: media goes through the loopback
        // listener whose per-web-view base the shell injected.
        if (scheme === 'media' && this.config.mediaBase) return this.config.mediaBase + encodedPath;
        return `${scheme}://localhost/${encodedPath}`;
    }

    async dialog(kind: DialogKind, options: DialogOptions): Promise<unknown> {
        return this.post({ type: 'dialog', kind, options });
    }

    async setZoom(factor: number): Promise<void> {
        await this.post({ type: 'zoom', factor });
    }

    windowOp(op: WindowOp, args: WindowOpArgs = {}): Promise<unknown> {
        return this.post({ ...args, type: 'window', op });
    }
}

// ---------------------------------------------------------------------------------------------
// HTTP (serve mode).

// The label prefix of a serve-mode page: everything up to and including the token segment and
// its slash, or null when the path has none.
export function servePrefix(pathname: string): string | null {
    const m = /^(\/s\/[^/]+\/)/.exec(pathname);
    return m ? m[1] : null;
}

interface Session {
    window: string;
    webview: string;
    platform: string;
    dialogs: string;
    supportLink: string;
    menu: PageMenu[];
    startCommand: string;
}

type FetchLike = typeof fetch;

interface EventSourceLike {
    addEventListener(type: string, listener: (e: MessageEvent) => void): void;
    close(): void;
    // 2 (CLOSED) once the browser has given up on the stream.
    readonly readyState?: number;
}

function isBytes(res: Response): boolean {
    const type = res.headers?.get?.('Content-Type') ?? '';
    return type.split(';')[0].trim().toLowerCase() === 'application/octet-stream';
}

// How long a stream the browser gave up on waits before it is opened again.
export const EVENTS_REOPEN_MS = 1000;
// A probe of the address that takes longer than this found a program that is there but slow.
export const PROBE_TIMEOUT_MS = 5000;

export class HttpTransport implements Transport {
    readonly kind = 'http' as const;
    readonly inShell = true;
    private session: Session | null = null;
    private sessionPromise: Promise<void> | null = null;
    private listeners = new Listeners();
    private source: EventSourceLike | null = null;
    private subscribed = new Set<string>();
    private reopenTimer: ReturnType<typeof setTimeout> | null = null;
    private zoomTarget: HTMLElement | null;
    readonly program: ProgramWatch;

    // `ownsTab`: the page's own transport, which does for its window what a tab can; a window the
    // page draws leaves that to the page, and follows the page's watch of the program (`watch`).
    constructor(
        readonly base: string,
        private fetchFn: FetchLike = (...a) => fetch(...a),
        private openEvents: (url: string) => EventSourceLike = (url) => new EventSource(url),
        doc: Document | null = typeof document === 'undefined' ? null : document,
        private ownsTab = true,
        watch?: ProgramWatch,
    ) {
        this.zoomTarget = doc?.documentElement ?? null;
        this.program =
            watch ??
            new ProgramWatch(
                () => this.probe(),
                () => this.source?.readyState === 1,
                (open) => (open ? this.reopenEvents() : this.closeEvents()),
            );
    }

    // Whether a program answers on the address, and for this page's token: a HEAD of the session,
    // which needs the token and runs nothing. A connection refused is nobody; a slow answer is
    // somebody.
    private async probe(): Promise<ProbeAnswer> {
        const abort = new AbortController();
        const timer = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
        try {
            const res = await this.fetchFn(this.base + 'session', {
                method: 'HEAD',
                credentials: 'omit',
                cache: 'no-store',
                signal: abort.signal,
            });
            return res.status === 401 || res.status === 404 ? 'refused' : 'answers';
        } catch {
            return abort.signal.aborted ? 'answers' : 'unreachable';
        } finally {
            clearTimeout(timer);
        }
    }

    ready(): Promise<void> {
        if (!this.sessionPromise) {
            this.sessionPromise = (async () => {
                const res = await this.fetchFn(this.base + 'session', { credentials: 'omit' });
                if (!res.ok) throw new Error(`session: HTTP ${res.status}`);
                // `label` is the session's own label; `window` and `webview` tell them apart
                // where they differ (a web view inside another window).
                const body = (await res.json()) as Record<string, unknown>;
                const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
                const window = text(body.window) ?? text(body.label);
                if (window === undefined) throw new Error('session: no label');
                this.session = {
                    window,
                    webview: text(body.webview) ?? text(body.label) ?? window,
                    platform: text(body.platform) ?? 'linux',
                    dialogs: text(body.dialogs) ?? 'queue',
                    supportLink: text(body.supportLink) ?? '',
                    menu: pageMenus(body.menu),
                    startCommand: text(body.startCommand) ?? '',
                };
            })();
        }
        return this.sessionPromise;
    }

    windowLabel(): string {
        if (!this.session) throw new Error('session not read');
        return this.session.window;
    }

    webviewLabel(): string {
        if (!this.session) throw new Error('session not read');
        return this.session.webview;
    }

    platform(): string {
        return this.session?.platform ?? 'linux';
    }

    windowButtons(): WindowButtons {
        return 'none';
    }

    windowButtonsRoom(): { width: number; height: number } {
        return { width: 0, height: 0 };
    }

    supportLink(): string {
        return this.session?.supportLink ?? '';
    }

    menuBar(): readonly PageMenu[] {
        return this.session?.menu ?? [];
    }

    startCommand(): string {
        return this.session?.startCommand ?? '';
    }

    async menuPick(role: 'custom' | 'quit', id = ''): Promise<void> {
        await this.post('menu', { role, id });
        if (role === 'quit') this.program.quitAsked();
    }

    // One request to the program, unless it is known to have stopped. A request nobody takes, or
    // one the address no longer knows the page for, makes the watch look.
    private async send(url: string, init: RequestInit): Promise<Response> {
        if (this.program.latched) throw new ProgramGone();
        let res: Response;
        try {
            res = await this.fetchFn(url, init);
        } catch (err) {
            this.program.suspect();
            throw err;
        }
        if (res.status === 401) this.program.suspect();
        return res;
    }

    // A server whose request threads are all busy refuses with 503 and Retry-After before it
    // runs anything, so asking again after that wait is safe.
    private async fetchRetrying(url: string, init: RequestInit): Promise<Response> {
        for (let attempt = 1; ; attempt++) {
            const res = await this.send(url, init);
            const wait = res.status === 503 ? Number(res.headers?.get?.('Retry-After') ?? NaN) : NaN;
            if (!Number.isFinite(wait) || attempt >= 5) return res;
            await new Promise((resolve) => setTimeout(resolve, Math.min(wait, 5) * 1000));
        }
    }

    private async post(path: string, body: unknown): Promise<unknown> {
        const res = await this.fetchRetrying(this.base + path, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(body ?? {}),
        });
        if (!res.ok) throw `HTTP ${res.status}`;
        if (isBytes(res)) return res.arrayBuffer();
        return openEnvelope(await res.json());
    }

    invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
        return this.post('ipc/' + encodeURIComponent(cmd), args);
    }

    listen(event: string, handler: EventHandler): Unlisten {
        return this.listeners.add(event, handler, () => this.subscribe(event));
    }

    // One stream for the page; a named listener per event name that anybody listens to.
    private subscribe(event: string) {
        this.subscribed.add(event);
        // A stream closed because the program stopped carries the name once it is opened again.
        if (!this.program.latched) this.forward(this.stream(), event);
    }

    private forward(source: EventSourceLike, event: string) {
        source.addEventListener(event, (e: MessageEvent) => {
            let payload: unknown = null;
            try {
                payload = JSON.parse(String(e.data));
            } catch {
                payload = e.data;
            }
            this.listeners.emit(event, payload);
        });
    }

    // The browser reconnects a stream that broke off by itself (the program restarting on the same
    // address); a stream it gave up on (an error answer meanwhile) is opened again here, with
    // every event name it carried.
    // A break of the stream makes the watch look whether the program is still there; once it
    // has stopped, the stream stays closed until the program is back.
    private stream(): EventSourceLike {
        if (this.source) return this.source;
        const source = this.openEvents(this.base + 'events');
        source.addEventListener('open', () => {
            if (this.source === source) this.program.streamBack();
        });
        source.addEventListener('error', () => {
            if (this.source !== source) return;
            this.program.suspect();
            if (source.readyState !== 2 || this.program.latched) return;
            source.close();
            this.source = null;
            this.reopenTimer ??= setTimeout(() => {
                this.reopenTimer = null;
                if (this.source || this.program.latched) return;
                this.reopenEvents();
            }, EVENTS_REOPEN_MS);
        });
        this.source = source;
        return source;
    }

    private reopenEvents(): void {
        if (this.source || this.subscribed.size === 0) return;
        const again = this.stream();
        for (const event of this.subscribed) this.forward(again, event);
    }

    private closeEvents(): void {
        if (this.reopenTimer !== null) clearTimeout(this.reopenTimer);
        this.reopenTimer = null;
        this.source?.close();
        this.source = null;
    }

    schemeUrl(scheme: SchemeName, encodedPath: string): string {
        return `${this.base}scheme/${scheme}/${encodedPath}`;
    }

    private async get(path: string): Promise<unknown> {
        const res = await this.fetchRetrying(this.base + path, { credentials: 'omit' });
        if (!res.ok) throw `HTTP ${res.status}`;
        return openEnvelope(await res.json());
    }

    async pluginFrame(pluginId: string): Promise<string | null> {
        const res = await this.fetchRetrying(this.base + 'plugin-frame/' + encodeURIComponent(pluginId), {
            credentials: 'omit',
        });
        if (res.status === 404) return null;
        if (!res.ok) throw `HTTP ${res.status}`;
        const value = openEnvelope(await res.json()) as { src?: unknown } | null;
        return typeof value?.src === 'string' ? value.src : null;
    }

    async pageWindows(): Promise<DrawnWindow[]> {
        const list = await this.get('windows');
        return Array.isArray(list) ? list.map(drawnWindow).filter((w): w is DrawnWindow => w !== null) : [];
    }

    async pageWindow(label: string): Promise<DrawnWindow | null> {
        const res = await this.fetchRetrying(this.base + 'window/' + label, { credentials: 'omit' });
        if (res.status === 404) return null;
        if (!res.ok) throw `HTTP ${res.status}`;
        return drawnWindow(openEnvelope(await res.json()));
    }

    // Once the program has stopped, the windows the page draws send nothing either.
    windowTransport(base: string): Transport {
        return new HttpTransport(base, this.fetchFn, this.openEvents, null, false, this.program);
    }

    async pluginCall(label: string, message: unknown): Promise<unknown> {
        const res = await this.fetchRetrying(this.base + 'plugin-call/' + label, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(message ?? {}),
        });
        if (isBytes(res)) return res.arrayBuffer();
        return res.json();
    }

    pluginEvents(label: string, deliver: (event: unknown) => void): () => void {
        if (this.program.latched) return () => {};
        const source = this.openEvents(this.base + 'plugin-events/' + label);
        source.addEventListener('message', (e: MessageEvent) => {
            try {
                deliver(JSON.parse(String(e.data)));
            } catch {
                // not an event
            }
        });
        return () => source.close();
    }

    async pluginClose(label: string): Promise<void> {
        await this.post('plugin-close/' + label, {});
    }

    readonly folders: FolderSource = {
        places: () => this.get('browse') as Promise<Place[]>,
        list: (path: string) => this.get('browse?path=' + encodeURIComponent(path)) as Promise<FolderListing>,
    };

    async dialog(kind: DialogKind, options: DialogOptions): Promise<unknown> {
        await this.ready();
        // The application checks the request first (may this page open dialogs, are the options
        // well formed); where the page draws its dialogs that check is all it answers.
        const answer = await this.post('page', { type: 'dialog', kind, options });
        if (this.session?.dialogs !== 'page') return answer;
        return drawer ? drawer(kind, options, this.folders) : null;
    }

    async setZoom(factor: number): Promise<void> {
        await this.post('page', { type: 'zoom', factor });
        // No native web view here: the page zooms itself.
        if (this.zoomTarget) this.zoomTarget.style.setProperty('zoom', factor === 1 ? '' : String(factor));
    }

    async windowOp(op: WindowOp, args: WindowOpArgs = {}): Promise<unknown> {
        // The application checks the request as for a window; what a tab can do, the tab does.
        const answer = await this.post('page', { ...args, type: 'window', op });
        return this.ownsTab ? tabWindowOp(op, args) : answer;
    }
}

// ---------------------------------------------------------------------------------------------
// Memory.

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class MemoryTransport implements Transport {
    readonly kind = 'memory' as const;
    private listeners = new Listeners();
    readonly handlers = new Map<string, CommandHandler>();
    readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
    dialogAnswers: unknown[] = [];
    readonly dialogs: { kind: DialogKind; options: DialogOptions }[] = [];
    supportLinkText = '';
    // The windows the page draws, and the transports of their sessions by prefix, when a test
    // plays serve mode.
    drawn: DrawnWindow[] | null = null;
    readonly windowTransports = new Map<string, MemoryTransport>();
    readonly windowOps: { op: WindowOp; args: WindowOpArgs }[] = [];
    // The window's buttons a test plays.
    buttons: { side: WindowButtons; width: number; height: number } = { side: 'none', width: 0, height: 0 };

    constructor(
        readonly inShell = false,
        private label = 'main',
        private webview = label,
    ) {}

    ready(): Promise<void> {
        return Promise.resolve();
    }
    windowLabel(): string {
        return this.label;
    }
    webviewLabel(): string {
        return this.webview;
    }
    platform(): string {
        return 'linux';
    }
    windowButtons(): WindowButtons {
        return this.buttons.side;
    }
    windowButtonsRoom(): { width: number; height: number } {
        return { width: this.buttons.width, height: this.buttons.height };
    }
    supportLink(): string {
        return this.supportLinkText;
    }

    handle(cmd: string, handler: CommandHandler): this {
        this.handlers.set(cmd, handler);
        return this;
    }

    async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
        this.calls.push({ cmd, args });
        const h = this.handlers.get(cmd);
        if (!h) throw `Command ${cmd} not found`;
        return (await h(args)) ?? null;
    }

    listen(event: string, handler: EventHandler): Unlisten {
        return this.listeners.add(event, handler);
    }

    emit(event: string, payload: unknown = null): void {
        this.listeners.emit(event, payload);
    }

    schemeUrl(scheme: SchemeName, encodedPath: string): string {
        return `${scheme}://localhost/${encodedPath}`;
    }

    async dialog(kind: DialogKind, options: DialogOptions): Promise<unknown> {
        this.dialogs.push({ kind, options });
        return this.dialogAnswers.length ? this.dialogAnswers.shift() : null;
    }

    async setZoom(factor: number): Promise<void> {
        if (typeof document !== 'undefined')
            document.documentElement.style.setProperty('zoom', factor === 1 ? '' : String(factor));
    }

    windowOp(op: WindowOp, args: WindowOpArgs = {}): Promise<unknown> {
        this.windowOps.push({ op, args: { ...args } });
        return this.label === 'main' ? tabWindowOp(op, args) : Promise.resolve(null);
    }

    get pageWindows(): (() => Promise<DrawnWindow[]>) | undefined {
        const drawn = this.drawn;
        return drawn ? async () => [...drawn] : undefined;
    }

    get pageWindow(): ((label: string) => Promise<DrawnWindow | null>) | undefined {
        const drawn = this.drawn;
        return drawn ? async (label) => drawn.find((w) => w.label === label) ?? null : undefined;
    }

    get windowTransport(): ((base: string) => Transport) | undefined {
        if (!this.drawn) return undefined;
        return (base) => {
            const t = this.windowTransports.get(base);
            if (!t) throw new Error(`no window transport at ${base}`);
            return t;
        };
    }
}

// ---------------------------------------------------------------------------------------------
// The page's transport.

let current: Transport | null = null;

export function detectTransport(w: Window = window): Transport {
    const kw = w as KestaWindow;
    if (kw.__KESTA__ && webkitHandler(kw)) return new WebKitTransport(kw);
    const prefix = servePrefix(w.location.pathname);
    if (prefix) return new HttpTransport(prefix);
    return new MemoryTransport(false);
}

export function transport(): Transport {
    if (!current) current = detectTransport();
    return current;
}

// Tests and the entry set the transport explicitly.
export function setTransport(t: Transport | null): void {
    current = t;
}
