import { describe, expect, it, vi } from 'vitest';
import {
    EVENTS_REOPEN_MS,
    HttpTransport,
    MemoryTransport,
    WebKitTransport,
    detectTransport,
    servePrefix,
    setDialogDrawer,
} from './transport';
import { refusalCode } from './api/refusals';
import { errorText } from './common/errors';

function jsonResponse(body: unknown, status = 200) {
    return { ok: status >= 200 && status < 300, status, json: async () => body } as Response;
}

class FakeSource {
    static opened: FakeSource[] = [];
    listeners = new Map<string, ((e: MessageEvent) => void)[]>();
    readyState = 1;
    closed = false;
    constructor(readonly url: string) {
        FakeSource.opened.push(this);
    }
    addEventListener(type: string, l: (e: MessageEvent) => void) {
        this.listeners.set(type, [...(this.listeners.get(type) ?? []), l]);
    }
    close() {
        this.closed = true;
    }
    fire(type: string, data: string) {
        for (const l of this.listeners.get(type) ?? []) l({ data } as MessageEvent);
    }
}

describe('serve-mode prefix', () => {
    it.each([
        ['/s/tok123/', '/s/tok123/'],
        ['/s/tok123/index.html', '/s/tok123/'],
        ['/s/tok123', null],
        ['/app/', null],
        ['/', null],
    ])('%s → %s', (path, prefix) => {
        expect(servePrefix(path)).toBe(prefix);
    });
});

// Both transports open the same envelope: a refusal with a code rejects with a Refusal that reads
// as its text; one without keeps today's plain value.
describe('refusal codes in the envelope', () => {
    const cases: [string, unknown, (err: unknown) => void][] = [
        [
            'a coded refusal',
            { ok: false, error: 'some words', code: 'busy' },
            (err) => {
                expect(refusalCode(err)).toBe('busy');
                expect(String(err)).toBe('some words');
                expect(errorText(err)).toBe('some words');
            },
        ],
        ['a refusal without a code', { ok: false, error: 'no' }, (err) => expect(err).toBe('no')],
        [
            'a structured error keeps its shape',
            { ok: false, error: { code: 'locked', message: 'm' }, code: 'busy' },
            (err) => expect(err).toEqual({ code: 'locked', message: 'm' }),
        ],
    ];

    it.each(cases)('over HTTP: %s', async (_what, envelope, check) => {
        const fetchFn = vi.fn(async (url: RequestInfo | URL) =>
            String(url).endsWith('/session')
                ? jsonResponse({ label: 'main', window: 'main', webview: 'main', platform: 'linux' })
                : jsonResponse(envelope),
        );
        const t = new HttpTransport('/s/abc/', fetchFn as typeof fetch, (u) => new FakeSource(u));
        await t.ready();
        check(await t.invoke('x').then(() => 'resolved', (e: unknown) => e));
    });

    it.each(cases)('over WebKit: %s', async (_what, envelope, check) => {
        const w = {
            __KESTA__: { label: 'main', webviewLabel: 'main', platform: 'linux', secret: 's' },
            webkit: { messageHandlers: { kesta: { postMessage: async () => envelope } } },
            location: { pathname: '/' },
        };
        const t = detectTransport(w as unknown as Window);
        check(await t.invoke('x').then(() => 'resolved', (e: unknown) => e));
    });
});

// A byte answer reaches the caller as the ArrayBuffer itself in every transport; any other answer
// still goes through the envelope.
describe('byte answers', () => {
    const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 1]).buffer;

    it('over HTTP: an octet-stream body is the answer, a JSON body the envelope', async () => {
        const fetchFn = vi.fn(async (url: RequestInfo | URL) => {
            const u = String(url);
            if (u.endsWith('/session')) return jsonResponse({ label: 'main' });
            if (u.endsWith('/ipc/bytes'))
                return {
                    ok: true,
                    status: 200,
                    headers: new Headers({ 'Content-Type': 'application/octet-stream' }),
                    arrayBuffer: async () => jpeg,
                    json: async () => {
                        throw new Error('bytes read as JSON');
                    },
                } as unknown as Response;
            return {
                ...jsonResponse({ ok: false, error: 'dorsk-final-no-evidence' }),
                headers: new Headers({ 'Content-Type': 'application/json' }),
            } as Response;
        });
        const t = new HttpTransport('/s/abc/', fetchFn as typeof fetch, (u) => new FakeSource(u));
        await t.ready();
        const answer = await t.invoke('bytes');
        expect(answer).toBeInstanceOf(ArrayBuffer);
        expect([...new Uint8Array(answer as ArrayBuffer)]).toEqual([0xff, 0xd8, 0xff, 0xe0, 0, 1]);
        await expect(t.invoke('json')).rejects.toBe('dorsk-final-no-evidence');
    });

    it('over WebKit: an ArrayBuffer reply is the answer', async () => {
        const w = {
            __KESTA__: { label: 'main', secret: 's' },
            webkit: { messageHandlers: { kesta: { postMessage: async () => jpeg } } },
            location: { pathname: '/' },
        };
        const answer = await detectTransport(w as unknown as Window).invoke('x');
        expect(answer).toBe(jpeg);
    });

    it('over WebKit: the shell\'s base64 "bytes" come back as an ArrayBuffer, and a plain answer stays one', async () => {
        const replies: Record<string, unknown> = {
            bytes: { ok: true, bytes: '/9j/4AAB' },
            none: { ok: true, bytes: '' },
            text: { ok: true, value: { bytes: 'not a byte answer' } },
        };
        const w = {
            __KESTA__: { label: 'main', secret: 's' },
            webkit: { messageHandlers: { kesta: { postMessage: async (m: { cmd: string }) => replies[m.cmd] } } },
            location: { pathname: '/' },
        };
        const t = detectTransport(w as unknown as Window);
        expect([...new Uint8Array((await t.invoke('bytes')) as ArrayBuffer)]).toEqual([0xff, 0xd8, 0xff, 0xe0, 0, 1]);
        expect(((await t.invoke('none')) as ArrayBuffer).byteLength).toBe(0);
        expect(await t.invoke('text')).toEqual({ bytes: 'not a byte answer' });
    });

    it('in memory: a handler may answer one', async () => {
        const t = new MemoryTransport().handle('x', () => jpeg);
        await expect(t.invoke('x')).resolves.toBe(jpeg);
    });
});

describe('HTTP transport', () => {
    it('reads its labels from the session and speaks the envelope', async () => {
        const fetchFn = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
            const u = String(url);
            if (u.endsWith('/session'))
                return jsonResponse({ label: 'pinterest-side', window: 'pinterest', webview: 'pinterest-side', platform: 'linux' });
            if (u.endsWith('/ipc/ok')) return jsonResponse({ ok: true, value: { echo: JSON.parse(String(init!.body)) } });
            if (u.endsWith('/ipc/bad')) return jsonResponse({ ok: false, error: 'command query_items not allowed' });
            if (u.endsWith('/page')) return jsonResponse({ ok: true, value: null });
            return jsonResponse(null, 401);
        });
        const t = new HttpTransport('/s/abc/', fetchFn as typeof fetch, (u) => new FakeSource(u));
        expect(() => t.windowLabel()).toThrow();
        await t.ready();
        expect(t.windowLabel()).toBe('pinterest');
        expect(t.webviewLabel()).toBe('pinterest-side');
        // A browser tab draws its own frame: no window buttons over the page.
        expect(t.windowButtons()).toBe('none');

        await expect(t.invoke('ok', { a: 1 })).resolves.toEqual({ echo: { a: 1 } });
        const [, init] = fetchFn.mock.calls.find(([u]) => String(u) === '/s/abc/ipc/ok')!;
        expect(init).toMatchObject({ method: 'POST', headers: { 'Content-Type': 'application/json' } });
        await expect(t.invoke('bad')).rejects.toBe('command query_items not allowed');
        await expect(t.invoke('nope')).rejects.toBe('HTTP 401');

        await expect(t.dialog('open', { directory: true })).resolves.toBeNull();
        const dialogCall = fetchFn.mock.calls.find(([u]) => String(u) === '/s/abc/page')!;
        expect(JSON.parse(String(dialogCall[1]!.body))).toEqual({
            type: 'dialog',
            kind: 'open',
            options: { directory: true },
        });

        expect(t.schemeUrl('thumb', '12')).toBe('/s/abc/scheme/thumb/12');
    });

    it('draws the dialogs in the page once the application allowed them, when the session says so', async () => {
        const sent: unknown[] = [];
        const fetchFn = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
            const u = String(url);
            if (u.endsWith('/session')) return jsonResponse({ label: 'main', platform: 'linux', dialogs: 'page' });
            if (u.endsWith('/page')) {
                const body = JSON.parse(String(init!.body));
                sent.push(body);
                if (body.kind === 'save') return jsonResponse({ ok: false, error: 'Command dialog.save not allowed by ACL' });
                return jsonResponse({ ok: true, value: null });
            }
            if (u.endsWith('/browse')) return jsonResponse({ ok: true, value: [{ kind: 'home', name: 'me', path: '/home/me' }] });
            return jsonResponse(null, 404);
        });
        const t = new HttpTransport('/s/p/', fetchFn as typeof fetch, (u) => new FakeSource(u));
        const drawn: unknown[] = [];
        setDialogDrawer(async (kind, options, folders) => {
            drawn.push({ kind, options, places: await folders.places() });
            return '/home/me/Wedding';
        });
        try {
            await expect(t.dialog('folder', {})).resolves.toBe('/home/me/Wedding');
            expect(drawn).toEqual([{ kind: 'folder', options: {}, places: [{ kind: 'home', name: 'me', path: '/home/me' }] }]);
            await expect(t.dialog('save', {})).rejects.toBe('Command dialog.save not allowed by ACL');
            expect(drawn).toHaveLength(1);
            expect(sent).toEqual([
                { type: 'dialog', kind: 'folder', options: {} },
                { type: 'dialog', kind: 'save', options: {} },
            ]);
        } finally {
            setDialogDrawer(null);
        }
    });

    it('asks again after Retry-After when the server was busy, and gives up on other refusals', async () => {
        vi.useFakeTimers();
        try {
            let busy = 2;
            const fetchFn = vi.fn(async (url: RequestInfo | URL) => {
                const u = String(url);
                if (u.endsWith('/ipc/busy') && busy-- > 0)
                    return { ...jsonResponse('busy', 503), headers: new Headers({ 'Retry-After': '1' }) } as Response;
                if (u.endsWith('/ipc/busy')) return jsonResponse({ ok: true, value: 7 });
                return { ...jsonResponse('stopping', 503), headers: new Headers() } as Response;
            });
            const t = new HttpTransport('/s/r/', fetchFn as typeof fetch, (u) => new FakeSource(u));
            const answer = t.invoke('busy');
            await vi.advanceTimersByTimeAsync(2500);
            await expect(answer).resolves.toBe(7);
            expect(fetchFn).toHaveBeenCalledTimes(3);
            // A 503 without Retry-After (the server stopping) may come after the command ran: no retry.
            await expect(t.invoke('other')).rejects.toBe('HTTP 503');
            expect(fetchFn).toHaveBeenCalledTimes(4);
        } finally {
            vi.useRealTimers();
        }
    });

    it('asks the application before a window operation or a zoom of the tab', async () => {
        const sent: unknown[] = [];
        const fetchFn = vi.fn(async (_url: RequestInfo | URL, init?: RequestInit) => {
            const body = JSON.parse(String(init!.body));
            sent.push(body);
            if (body.op === 'close') return jsonResponse({ ok: false, error: 'Command window.close not allowed by ACL' });
            return jsonResponse({ ok: true, value: null });
        });
        const t = new HttpTransport('/s/w/', fetchFn as typeof fetch, (u) => new FakeSource(u), null);
        await expect(t.windowOp('close')).rejects.toBe('Command window.close not allowed by ACL');
        await expect(t.windowOp('toggle_maximize')).resolves.toBeNull();
        await t.setZoom(1.25);
        expect(sent).toEqual([
            { type: 'window', op: 'close' },
            { type: 'window', op: 'toggle_maximize' },
            { type: 'zoom', factor: 1.25 },
        ]);
    });

    it('takes the session label for both when the session tells no more', async () => {
        const fetchFn = async () => jsonResponse({ label: 'item-4', platform: 'linux', transport: 'http' });
        const t = new HttpTransport('/s/x/', fetchFn as unknown as typeof fetch, (u) => new FakeSource(u));
        await t.ready();
        expect([t.windowLabel(), t.webviewLabel()]).toEqual(['item-4', 'item-4']);
    });

    it('opens one event stream and delivers parsed payloads by name', () => {
        FakeSource.opened = [];
        const t = new HttpTransport('/s/abc/', vi.fn() as unknown as typeof fetch, (u) => new FakeSource(u));
        const got: unknown[] = [];
        const stop = t.listen('scan-done', (p) => got.push(['a', p]));
        t.listen('scan-done', (p) => got.push(['b', p]));
        t.listen('library-changed', (p) => got.push(['c', p]));
        expect(FakeSource.opened.map((s) => s.url)).toEqual(['/s/abc/events']);
        const src = FakeSource.opened[0];
        src.fire('scan-done', '{"folderId":3}');
        stop();
        src.fire('scan-done', '"x"');
        src.fire('library-changed', 'null');
        expect(got).toEqual([
            ['a', { folderId: 3 }],
            ['b', { folderId: 3 }],
            ['b', 'x'],
            ['c', null],
        ]);
    });
});

describe('HTTP transport: the windows the page draws', () => {
    it("lists and reads their records; a pin's transport speaks with its session and leaves the tab alone", async () => {
        const pin = { label: 'pin-1', kind: 'pin', title: 'veil.jpg', width: 540, height: 360, x: 450, y: 270, onTop: true, decorated: false, resizable: true, visible: true, base: '/s/pin/' };
        const plugin = { label: 'plugin:a', kind: 'plugin', title: 'A', width: 400, height: 300, src: 'http://a.localhost:9/s/t/scheme/kplugin/a/index.html' };
        const fetchFn = vi.fn(async (url: RequestInfo | URL, _init?: RequestInit) => {
            const u = String(url);
            // A record without its page's address, or of an unknown kind, is not drawn.
            if (u === '/s/abc/windows') return jsonResponse({ ok: true, value: [pin, plugin, { label: 'x', kind: 'pin' }, { label: 'y', kind: 'dock', base: '/s/y/' }] });
            if (u === '/s/abc/window/pin-1') return jsonResponse({ ok: true, value: pin });
            if (u === '/s/abc/window/pin-9') return jsonResponse(null, 404);
            if (u === '/s/pin/ipc/pin_info') return jsonResponse({ ok: true, value: { name: 'veil.jpg' } });
            if (u === '/s/pin/page') return jsonResponse({ ok: true, value: null });
            return jsonResponse(null, 500);
        });
        const t = new HttpTransport('/s/abc/', fetchFn as typeof fetch, (u) => new FakeSource(u));
        const list = await t.pageWindows();
        expect(list.map((w) => [w.label, w.kind, w.onTop, w.decorated])).toEqual([
            ['pin-1', 'pin', true, false],
            ['plugin:a', 'plugin', false, true],
        ]);
        expect(list[1]).toMatchObject({ resizable: true, visible: true, x: undefined });
        await expect(t.pageWindow('pin-1')).resolves.toMatchObject({ x: 450, y: 270, base: '/s/pin/' });
        await expect(t.pageWindow('pin-9')).resolves.toBeNull();

        const close = vi.spyOn(window, 'close').mockImplementation(() => {});
        const w = t.windowTransport('/s/pin/');
        await expect(w.invoke('pin_info')).resolves.toEqual({ name: 'veil.jpg' });
        await w.windowOp('close');
        expect(JSON.parse(String(fetchFn.mock.calls.find(([u]) => String(u) === '/s/pin/page')![1]!.body))).toEqual({ type: 'window', op: 'close' });
        expect(close).not.toHaveBeenCalled();
        expect(w.schemeUrl('pin', 'img')).toBe('/s/pin/scheme/pin/img');
        // The page's watch is the window's: once the program has stopped, the window sends nothing.
        t.program.quitAsked();
        const sent = fetchFn.mock.calls.length;
        await expect(w.invoke('pin_info')).rejects.toMatchObject({ name: 'ProgramGone' });
        expect(fetchFn.mock.calls.length).toBe(sent);
    });
});

describe('HTTP transport event stream across a restart', () => {
    it('leaves a reconnecting stream to the browser and reopens one it gave up on', () => {
        vi.useFakeTimers();
        try {
            FakeSource.opened = [];
            // The address answers all along: the program is there, only the stream broke.
            const answers = vi.fn(async () => jsonResponse(null, 200)) as unknown as typeof fetch;
            const t = new HttpTransport('/s/abc/', answers, (u) => new FakeSource(u));
            const got: unknown[] = [];
            t.listen('scan-done', (p) => got.push(['scan', p]));
            t.listen('library-changed', (p) => got.push(['lib', p]));
            const first = FakeSource.opened[0];

            // Broken off, the browser reconnecting (CONNECTING): nothing opens a second stream.
            first.readyState = 0;
            first.fire('error', '');
            vi.advanceTimersByTime(10_000);
            expect(FakeSource.opened).toHaveLength(1);
            first.readyState = 1;
            first.fire('scan-done', '1');

            // Given up (CLOSED), as after an error answer while the program restarted.
            first.readyState = 2;
            first.fire('error', '');
            first.fire('error', '');
            expect(first.closed).toBe(true);
            vi.advanceTimersByTime(EVENTS_REOPEN_MS);
            expect(FakeSource.opened.map((s) => s.url)).toEqual(['/s/abc/events', '/s/abc/events']);
            const second = FakeSource.opened[1];
            second.fire('scan-done', '2');
            second.fire('library-changed', 'null');
            expect(got).toEqual([
                ['scan', 1],
                ['scan', 2],
                ['lib', null],
            ]);
        } finally {
            vi.useRealTimers();
        }
    });
});

describe('HTTP transport when the program stops', () => {
    // The program as the page reaches it: `up` false refuses every connection, `token` false
    // answers 401 (a new start under another address); `calls` counts what went out.
    function program() {
        const p = { up: true, token: true, calls: [] as string[] };
        const fetchFn = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
            p.calls.push(`${init?.method ?? 'GET'} ${String(url)}`);
            if (!p.up) throw new TypeError('Failed to fetch');
            if (!p.token) return jsonResponse(null, 401);
            return jsonResponse({ ok: true, value: null });
        });
        return { p, fetchFn: fetchFn as unknown as typeof fetch };
    }
    const commands = (calls: string[]) => calls.filter((c) => c.startsWith('POST'));

    it('a broken stream and a refused connection stop every request; the return reopens both', async () => {
        vi.useFakeTimers();
        try {
            FakeSource.opened = [];
            const { p, fetchFn } = program();
            const t = new HttpTransport('/s/abc/', fetchFn, (u) => new FakeSource(u));
            const got: unknown[] = [];
            t.listen('library-changed', (x) => got.push(x));
            const stream = FakeSource.opened[0];
            p.up = false;
            stream.readyState = 0;
            stream.fire('error', '');
            await vi.advanceTimersByTimeAsync(0);
            expect(t.program.state).toBe('stopped');
            expect(stream.closed).toBe(true);

            const before = p.calls.length;
            await expect(t.invoke('set_rating_many', { ids: [1], rating: 5 })).rejects.toMatchObject({ name: 'ProgramGone' });
            await expect(t.windowOp('set_fullscreen', { value: true })).rejects.toMatchObject({ name: 'ProgramGone' });
            expect(p.calls.length).toBe(before);
            // Asked again less and less often: once after 1 s, then 2 s later, then 4 s later.
            await vi.advanceTimersByTimeAsync(7000);
            expect(p.calls.slice(before)).toEqual(['HEAD /s/abc/session', 'HEAD /s/abc/session', 'HEAD /s/abc/session']);
            expect(FakeSource.opened).toHaveLength(1);

            p.up = true;
            await vi.advanceTimersByTimeAsync(8000);
            expect(t.program.state).toBe('back');
            expect(FakeSource.opened).toHaveLength(2);
            FakeSource.opened[1].fire('library-changed', '7');
            expect(got).toEqual([7]);
            await expect(t.invoke('list_folders')).resolves.toBeNull();
            t.program.dismiss();
            expect(t.program.state).toBe('running');
        } finally {
            vi.useRealTimers();
        }
    });

    it('a stream that breaks while the address answers is a blip: asked again until the stream is back', async () => {
        vi.useFakeTimers();
        try {
            FakeSource.opened = [];
            const { p, fetchFn } = program();
            const t = new HttpTransport('/s/abc/', fetchFn, (u) => new FakeSource(u));
            t.listen('library-changed', () => {});
            const stream = FakeSource.opened[0];
            stream.readyState = 0;
            stream.fire('error', '');
            await vi.advanceTimersByTimeAsync(1000);
            expect(t.program.state).toBe('running');
            const probes = p.calls.length;
            expect(probes).toBeGreaterThanOrEqual(2);
            stream.readyState = 1;
            stream.fire('open', '');
            await vi.advanceTimersByTimeAsync(30_000);
            expect(p.calls.length).toBe(probes);
            await expect(t.invoke('list_folders')).resolves.toBeNull();
            expect(stream.closed).toBe(false);
        } finally {
            vi.useRealTimers();
        }
    });

    it('Quit stops the commands at once; a new start under another address is told apart', async () => {
        vi.useFakeTimers();
        try {
            FakeSource.opened = [];
            const { p, fetchFn } = program();
            const t = new HttpTransport('/s/abc/', fetchFn, (u) => new FakeSource(u));
            t.listen('library-changed', () => {});
            await t.menuPick('quit');
            expect(t.program.state).toBe('stopping');
            expect(FakeSource.opened[0].closed).toBe(true);
            await expect(t.invoke('set_label_many', { ids: [1], label: 'red' })).rejects.toMatchObject({ name: 'ProgramGone' });
            expect(commands(p.calls)).toEqual(['POST /s/abc/menu']);
            // Still answering while it closes down: not yet stopped, not "back" either.
            await vi.advanceTimersByTimeAsync(1000);
            expect(t.program.state).toBe('stopping');
            p.up = false;
            await vi.advanceTimersByTimeAsync(500);
            expect(t.program.state).toBe('stopped');
            p.up = true;
            p.token = false;
            await vi.advanceTimersByTimeAsync(20_000);
            expect(t.program.state).toBe('moved');
            const asked = p.calls.length;
            await vi.advanceTimersByTimeAsync(60_000);
            expect(p.calls.length).toBe(asked);
            expect(commands(p.calls)).toEqual(['POST /s/abc/menu']);
        } finally {
            vi.useRealTimers();
        }
    });

    it('a command that finds nobody makes the page look, and a slow answer is no stop', async () => {
        vi.useFakeTimers();
        try {
            const { p, fetchFn } = program();
            const t = new HttpTransport('/s/abc/', fetchFn, (u) => new FakeSource(u));
            p.up = false;
            await expect(t.invoke('set_rating_many', { ids: [1], rating: 2 })).rejects.toThrow('Failed to fetch');
            await vi.advanceTimersByTimeAsync(0);
            expect(t.program.state).toBe('stopped');

            // Connected but never answering (a program busy for a while): the probe gives up on it.
            const slow = (_url: RequestInfo | URL, init?: RequestInit) =>
                new Promise<Response>((_ok, fail) =>
                    init?.signal?.addEventListener('abort', () => fail(new DOMException('aborted', 'AbortError'))),
                );
            const hung = new HttpTransport('/s/abc/', slow as typeof fetch, (u) => new FakeSource(u));
            hung.listen('library-changed', () => {});
            const stream = FakeSource.opened[FakeSource.opened.length - 1];
            stream.readyState = 0;
            stream.fire('error', '');
            await vi.advanceTimersByTimeAsync(60_000);
            expect(hung.program.state).toBe('running');
        } finally {
            vi.useRealTimers();
        }
    });
});

describe('WebKit transport', () => {
    function fakeWindow(reply: (m: Record<string, unknown>) => unknown) {
        const posted: Record<string, unknown>[] = [];
        const w = {
            __KESTA__: { label: 'pinterest', webviewLabel: 'pinterest-side', secret: 's3cr3t', mediaBase: 'http://127.0.0.1:9/t/media/' },
            webkit: {
                messageHandlers: {
                    kesta: {
                        postMessage: async (m: Record<string, unknown>) => {
                            posted.push(m);
                            return reply(m);
                        },
                    },
                },
            },
            location: { pathname: '/' },
        };
        return { w, posted };
    }

    it('carries the secret with every message and opens the envelope', async () => {
        const { w, posted } = fakeWindow((m) =>
            m.cmd === 'fail' ? { ok: false, error: 'no' } : { ok: true, value: m.type === 'invoke' ? 7 : null },
        );
        const t = detectTransport(w as unknown as Window);
        expect(t).toBeInstanceOf(WebKitTransport);
        expect([t.windowLabel(), t.webviewLabel()]).toEqual(['pinterest', 'pinterest-side']);
        // The shell names the side of the window buttons; anything else reads as the right.
        expect(t.windowButtons()).toBe('right');
        (w.__KESTA__ as { windowButtons?: string }).windowButtons = 'left';
        expect(t.windowButtons()).toBe('left');
        await expect(t.invoke('x', { a: 1 })).resolves.toBe(7);
        await expect(t.invoke('fail')).rejects.toBe('no');
        await t.dialog('save', { defaultPath: '/a.jpg' });
        await t.setZoom(1.25);
        await t.windowOp('set_size', { width: 300, height: 200 });
        expect(posted).toEqual([
            { secret: 's3cr3t', type: 'invoke', cmd: 'x', args: { a: 1 } },
            { secret: 's3cr3t', type: 'invoke', cmd: 'fail', args: {} },
            { secret: 's3cr3t', type: 'dialog', kind: 'save', options: { defaultPath: '/a.jpg' } },
            { secret: 's3cr3t', type: 'zoom', factor: 1.25 },
            { secret: 's3cr3t', type: 'window', op: 'set_size', width: 300, height: 200 },
        ]);
    });

    it('receives events through the injected hook and sends media through the loopback base', () => {
        const { w } = fakeWindow(() => null);
        const t = detectTransport(w as unknown as Window);
        const got: unknown[] = [];
        t.listen('app-lock-changed', (p) => got.push(p));
        (w.__KESTA__ as { emit?: (n: string, p: unknown) => void }).emit!('app-lock-changed', { locked: true });
        expect(got).toEqual([{ locked: true }]);
        expect(t.schemeUrl('media', '5')).toBe('http://127.0.0.1:9/t/media/5');
        expect(t.schemeUrl('thumb', '5')).toBe('thumb://localhost/5');
    });
});

describe('detection', () => {
    it('picks HTTP under a label prefix and memory elsewhere', () => {
        const http = detectTransport({ location: { pathname: '/s/tok/' } } as unknown as Window);
        expect(http).toBeInstanceOf(HttpTransport);
        expect((http as HttpTransport).base).toBe('/s/tok/');
        const mem = detectTransport({ location: { pathname: '/index.html' } } as unknown as Window);
        expect(mem).toBeInstanceOf(MemoryTransport);
        expect(mem.inShell).toBe(false);
    });
});
