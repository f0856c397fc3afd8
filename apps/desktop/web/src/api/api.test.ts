import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MemoryTransport } from '../transport';
import { Refusal } from './refusals';
import type { Api } from './api';

function deferred<T>() {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}

const LIBS = [
    { key: 'aaaa000000000001', name: 'Other', current: false },
    { key: '0123456789abcdef', name: 'Main', current: true },
];

// A fresh module registry per test, so the api module runs its start-up fetch again.
async function load(setup: (t: MemoryTransport) => void = () => {}) {
    vi.resetModules();
    const tr = await import('../transport');
    const t = new tr.MemoryTransport(true);
    setup(t);
    tr.setTransport(t);
    const mod = await import('./api');
    return { t, ...mod };
}

// Words of a refusal as a test might send them; the page must not care what they say.
const SWITCHED_WORDS = 'kho đã đổi';

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
    vi.useRealTimers();
});

describe('library key and the start-up fetch', () => {
    it('holds a library-bound call until the fetch settles and sends the fetched key', async () => {
        const fetch = deferred<unknown>();
        const { t, api } = await load((t) => {
            t.handle('list_libraries', () => fetch.promise).handle('add_tags', () => 1).handle('query_items', () => []);
        });
        const call = api.addTags({ ids: [4], tags: ['a'] });
        await flush();
        expect(t.calls.map((c) => c.cmd)).toEqual(['list_libraries']);
        expect(t.calls[0].args).toEqual({ lib: '' });
        // A command that takes no library goes out at once, without a key.
        await api.queryItems({ query: { scope: { type: 'all' } }, offset: 0, limit: 50 });
        expect(t.calls[1]).toEqual({ cmd: 'query_items', args: { query: { scope: { type: 'all' } }, offset: 0, limit: 50 } });

        fetch.resolve(LIBS);
        await call;
        expect(t.calls[2]).toEqual({ cmd: 'add_tags', args: { ids: [4], tags: ['a'], lib: '0123456789abcdef' } });
    });

    it('overwrites a lib given by the caller and never holds list_libraries back', async () => {
        const fetch = deferred<unknown>();
        const { t, api, callWithLib } = await load((t) => {
            t.handle('list_libraries', () => fetch.promise).handle('cull_start', () => null);
        });
        const again = api.listLibraries();
        await flush();
        expect(t.calls.filter((c) => c.cmd === 'list_libraries')).toHaveLength(2);
        // list_libraries takes no library: its member sends no key.
        expect(t.calls[1].args).toEqual({});

        // A stale key that slipped into the arguments (the typed arguments have no `lib`).
        const stale = { lib: 'stale', folderId: 3, recursive: true };
        const call = callWithLib('cull_start', stale);
        fetch.resolve(LIBS);
        await Promise.all([call, again]);
        const sent = t.calls.find((c) => c.cmd === 'cull_start')!;
        expect(sent.args).toEqual({ folderId: 3, recursive: true, lib: '0123456789abcdef' });
        expect(Object.keys(sent.args).at(-1)).toBe('lib');
    });

    it('builds addresses with whatever key is current, empty before the fetch answers', async () => {
        const fetch = deferred<unknown>();
        const { api } = await load((t) => t.handle('list_libraries', () => fetch.promise));
        expect(api.thumbUrl({ id: 42, size: 320, version: 7 })).toBe('thumb://localhost/42?s=320&v=7&l=');
        fetch.resolve([{ key: 'a b/c', current: true }]);
        await flush();
        expect(api.previewUrl({ id: 42, size: 1600, version: 0 })).toBe('preview://localhost/42?s=1600&v=0&l=a%20b%2Fc');
        expect(api.tileUrl({ id: 42, col: 3, row: 11, version: 5 })).toBe('preview://localhost/42?t=3-11&v=5&l=a%20b%2Fc');
        expect(api.mediaUrl({ id: 9, version: 3 })).toBe('media://localhost/9?v=3&l=a%20b%2Fc');
        expect(api.fontSource({ id: 9, version: 3 })).toBe('url("media://localhost/9?v=3&l=a%20b%2Fc")');
    });

    it('takes the key of "library-switched" before the subscriber runs', async () => {
        const { t, api, currentLibraryKey } = await load((t) => t.handle('list_libraries', () => LIBS));
        await flush();
        const seen: string[] = [];
        const stop = api.onLibrarySwitched(() => seen.push(currentLibraryKey()));
        const old = api.thumbUrl({ id: 1, size: 75, version: 0 });
        t.emit('library-switched', { key: 'ffff000000000000', name: 'B' });
        expect(seen).toEqual(['ffff000000000000']);
        expect(old.endsWith('&l=0123456789abcdef')).toBe(true);
        stop();
    });

    it('asks for the key again, with back-off, when a call is refused while the key is empty', async () => {
        vi.useFakeTimers({ toFake: ['Date'] });
        let listAnswer: () => unknown = () => {
            throw 'io';
        };
        const switched = new Refusal('lib_switched', 'the library was switched');
        const { t, api } = await load((t) => {
            t.handle('list_libraries', () => listAnswer());
            t.handle('trash_items', (args) => {
                if (args.lib !== '0123456789abcdef') throw switched;
                return 1;
            });
        });
        const listCalls = () => t.calls.filter((c) => c.cmd === 'list_libraries').length;

        // Start-up fetch and the first re-ask both fail: the refusal reaches the caller.
        await expect(api.trashItems({ ids: [1] })).rejects.toBe(switched);
        expect(listCalls()).toBe(2);
        // Within the back-off window nobody asks again.
        await expect(api.trashItems({ ids: [1] })).rejects.toBe(switched);
        expect(listCalls()).toBe(2);

        listAnswer = () => LIBS;
        vi.advanceTimersByTime(1000);
        await expect(api.trashItems({ ids: [1] })).resolves.toEqual(1);
        expect(listCalls()).toBe(3);
        // Recovered: later calls carry the key at once.
        await api.trashItems({ ids: [1] });
        expect(listCalls()).toBe(3);
        expect(t.calls.at(-1)!.args).toEqual({ ids: [1], lib: '0123456789abcdef' });
    });

    // The switched refusal is told by its code: any text with the code counts, the text alone
    // (or another code) does not.
    it.each([
        ['the code with the usual text', () => new Refusal('lib_switched', SWITCHED_WORDS), true],
        ['the code with another text', () => new Refusal('lib_switched', 'library changed'), true],
        ['the usual text without a code', () => SWITCHED_WORDS, false],
        ['another code with the usual text', () => new Refusal('not_found', SWITCHED_WORDS), false],
    ])('a refusal while the key is empty: %s asks again: %s', async (_what, refusal, asks) => {
        let started = false;
        const { t, api } = await load((t) => {
            t.handle('list_libraries', () => {
                if (!started) {
                    started = true;
                    throw 'io';
                }
                return LIBS;
            });
            t.handle('trash_items', (args) => {
                if (args.lib !== '0123456789abcdef') throw refusal();
                return 1;
            });
        });
        const answer = api.trashItems({ ids: [1] });
        if (asks) await expect(answer).resolves.toEqual(1);
        else await expect(answer).rejects.toBeDefined();
        expect(t.calls.filter((c) => c.cmd === 'list_libraries').length).toBe(asks ? 2 : 1);
    });

    it('passes other failures through untouched', async () => {
        const { api } = await load((t) => {
            t.handle('list_libraries', () => LIBS).handle('set_title', () => {
                throw 'not found: item 5';
            });
        });
        await expect(api.setTitle({ id: 5, title: 'x' })).rejects.toBe('not found: item 5');
    });
});

describe('members that shape arguments or answers', () => {
    it.each([
        ['move', true],
        ['copy', false],
        [undefined, false],
        ['MOVE', false],
    ])('transferItems with mode %s sends moveFiles %s', async (mode, moveFiles) => {
        const { t, api } = await load((t) => t.handle('list_libraries', () => LIBS).handle('transfer_items', () => 0));
        await api.transferItems({ dest: '/to', ids: [1, 2], mode: mode as 'copy' | 'move' });
        expect(t.calls.at(-1)!.args).toEqual({ dest: '/to', ids: [1, 2], moveFiles });
    });

    it('fills defaults and leaves plain calls without lib', async () => {
        const { t, api } = await load((t) => {
            for (const c of ['list_libraries', 'drive_summary', 'drive_upload', 'dorsk_albums', 'dorsk_post_message'])
                t.handle(c, () => (c === 'list_libraries' ? LIBS : null));
        });
        await api.driveSummary({ ids: [1] });
        await api.driveUpload({ ids: [1], folderName: 'F', mode: { kind: 'original' }, share: { kind: 'anyone_with_link' } });
        await api.dorskAlbums();
        await api.dorskPostMessage({ albumId: 3, text: 'hi' });
        const args = t.calls.slice(1).map((c) => c.args);
        expect(args).toEqual([
            { ids: [1], finals: null, lib: '0123456789abcdef' },
            { ids: [1], folderName: 'F', mode: { kind: 'original' }, share: { kind: 'anyone_with_link' }, finals: null, lib: '0123456789abcdef' },
            { withCodes: false },
            { albumId: 3, text: 'hi', photoId: null, lib: '0123456789abcdef' },
        ]);
    });

    it('turns evidence bytes into a JPEG blob and swallows log failures', async () => {
        const { api } = await load((t) => {
            t.handle('list_libraries', () => LIBS);
            t.handle('dorsk_final_evidence', () => new Uint8Array([0xff, 0xd8, 0xff]).buffer);
            t.handle('log_viewer', () => {
                throw 'io';
            });
        });
        const blob = await api.dorskFinalEvidence({ albumId: 1, photoId: 'p', version: 2 });
        expect(blob.type).toBe('image/jpeg');
        const bytes = await new Promise<ArrayBuffer>((res) => {
            const r = new FileReader();
            r.onload = () => res(r.result as ArrayBuffer);
            r.readAsArrayBuffer(blob);
        });
        expect([...new Uint8Array(bytes)]).toEqual([0xff, 0xd8, 0xff]);
        await expect(api.logViewer('hello')).resolves.toBeUndefined();
    });

    it('spreads plug-in bounds at the top level', async () => {
        const { t, api } = await load((t) => t.handle('set_inspector_plugin_bounds', () => null));
        await api.setInspectorPluginBounds({ pluginId: 'com.x', x: 1, y: 2, w: 3, h: 4, visible: true });
        expect(t.calls.at(-1)!.args).toEqual({ pluginId: 'com.x', x: 1, y: 2, w: 3, h: 4, visible: true });
    });

    it('builds the plug-in frame address on the plug-in\'s own origin, without encoding the path', async () => {
        const { api } = await load();
        await expect(
            api.pluginFrameSource({ manifest: { id: 'com.a.b', inspector: { entry: 'ui/p.html' } } }),
        ).resolves.toEqual({ src: 'kplugin://com.a.b/ui/p.html' });
        await expect(api.pluginFrameSource({ manifest: { id: 'com.a.b' } })).resolves.toEqual({
            src: 'kplugin://com.a.b/',
        });
        expect(api.pluginFramesInPage()).toBe(false);
    });

    it('asks serve mode for the frame address, none until the view exists', async () => {
        const { api } = await load();
        const tr = await import('../transport');
        let made = false;
        const fetchFn = vi.fn(async (url: RequestInfo | URL) => {
            const u = String(url);
            const body = u.endsWith('/plugin-frame/com.a.b') && made
                ? { ok: true, value: { src: 'http://com-a-b.localhost:9/s/t/scheme/kplugin/com.a.b/p.html' } }
                : 'no inspector view';
            return { ok: made, status: made ? 200 : 404, json: async () => body } as Response;
        });
        tr.setTransport(new tr.HttpTransport('/s/main/', fetchFn as typeof fetch));
        expect(api.pluginFramesInPage()).toBe(true);
        await expect(api.pluginFrameSource({ manifest: { id: 'com.a.b' } })).resolves.toBeNull();
        made = true;
        await expect(api.pluginFrameSource({ manifest: { id: 'com.a.b' } })).resolves.toEqual({
            src: 'http://com-a-b.localhost:9/s/t/scheme/kplugin/com.a.b/p.html',
        });
        expect(String(fetchFn.mock.calls[0][0])).toBe('/s/main/plugin-frame/com.a.b');
    });
});

describe('events', () => {
    // Each declared event has its member, named from the table; one without a payload calls back
    // with nothing, any other with the payload as sent. A member custom.ts shapes is its own.
    it('has a member for every declared event, from the generated table', async () => {
        const { EVENTS } = await import('./contract.gen');
        const { t, api } = await load();
        const members = api as unknown as Record<string, (cb: (...a: unknown[]) => void) => () => void>;
        const shaped = new Set(['onLibrarySwitched', 'onDetailChanged', 'onMenuZoom', 'onMenuUndo', 'onDriveAuthDone']);
        for (const [name, row] of Object.entries(EVENTS)) {
            expect(typeof members[row.member], name).toBe('function');
            if (shaped.has(row.member)) continue;
            const heard: unknown[][] = [];
            const stop = members[row.member]((...a) => heard.push(a));
            t.emit(name, { sent: name });
            stop();
            t.emit(name, { sent: name });
            expect(heard, name).toEqual(row.payload ? [[{ sent: name }]] : [[]]);
        }
        expect(Object.keys(EVENTS)).toContain('dorsk://done');
    });

    it('ends both undo subscriptions with one call and maps payloads', async () => {
        const { t, api } = await load();
        const undo: boolean[] = [];
        const stop = api.onMenuUndo((redo) => undo.push(redo));
        t.emit('menu-undo');
        t.emit('menu-redo');
        stop();
        t.emit('menu-undo');
        t.emit('menu-redo');
        expect(undo).toEqual([false, true]);

        const zoom: number[] = [];
        api.onMenuZoom((d) => zoom.push(d));
        for (const p of [-3, 0, 2, null]) t.emit('menu-zoom', p);
        expect(zoom).toEqual([-1, 1, 1, 1]);

        const ids: unknown[] = [];
        api.onDetailChanged((v) => ids.push(v));
        t.emit('detail-changed', { ids: [4, 5] });
        expect(ids).toEqual([[4, 5]]);

        let bare: unknown[] | null = null;
        api.onLibraryChanged((...a: unknown[]) => (bare = a));
        t.emit('library-changed', { something: 1 });
        expect(bare).toEqual([]);
    });
});

describe('pickers', () => {
    it.each([
        ['/a/b', '/a/b'],
        [['/a/b'], '/a/b'],
        [['/a', '/b'], null],
        [null, null],
    ])('a dialog answering %j yields %j', async (answer, expected) => {
        const { t, api } = await load((t) => (t.dialogAnswers = [answer]));
        await expect(api.pickFolder()).resolves.toEqual(expected);
        expect(t.dialogs[0].kind).toBe('open');
        expect(t.dialogs[0].options).toEqual({ directory: true, multiple: false });
        expect(Object.isFrozen(t.dialogs[0].options)).toBe(true);
    });

    it('sends the logo only when one was chosen', async () => {
        const { t, api } = await load((t) => {
            t.dialogAnswers = [null, '/logo.png'];
            t.handle('dorsk_brand_logo', () => ({ ok: 1 }));
        });
        await expect(api.dorskPickLogo()).resolves.toBeNull();
        expect(t.calls.some((c) => c.cmd === 'dorsk_brand_logo')).toBe(false);
        await expect(api.dorskPickLogo()).resolves.toEqual({ ok: 1 });
        expect(t.calls.at(-1)).toEqual({ cmd: 'dorsk_brand_logo', args: { path: '/logo.png' } });
    });

    it('translates titles when the picker opens', async () => {
        const { t, api } = await load((t) => (t.dialogAnswers = [null, null]));
        const i18n = await import('../i18n');
        i18n.setLanguage('en');
        await api.pickKestaLibrary();
        i18n.setLanguage('vi');
        await api.pickKestaLibrary();
        expect(t.dialogs.map((d) => d.options.title)).toEqual([
            i18n.dictionaries.en['pick.kesta'],
            i18n.dictionaries.vi['pick.kesta'],
        ]);
    });
});

describe('member types', () => {
    // Held by the type check of the build (tsc over the tests); the calls never run.
    it('take the command keys as one object, and refuse positional, missing or mistyped keys', () => {
        const unused = (a: Api) => {
            // @ts-expect-error positional arguments
            void a.addFolder('/photos');
            // @ts-expect-error the required key left out
            void a.addFolder({});
            // @ts-expect-error a key of the wrong type
            void a.addFolder({ path: 3 });
            // @ts-expect-error a command without keys takes none
            void a.listFolders({ folderId: 1 });
            const folder: Promise<{ id: number; path: string }> = a.addFolder({ path: '/photos' });
            const folders: Promise<{ name: string }[]> = a.listFolders();
            // Events hand on their declared payloads.
            a.onScreenshotAdded((p) => {
                const id: number = p.id;
                // @ts-expect-error the payload has no such key
                void p.path;
                return id;
            });
            // @ts-expect-error an event without a payload calls back with nothing
            a.onLibraryChanged((p: number) => p);
            return [folder, folders];
        };
        expect(typeof unused).toBe('function');
    });
});

describe('the member table', () => {
    // The table as the backend reads it: every row's name and whether it takes the library.
    const rows = [...readFileSync(resolve(process.cwd(), '../backend/road/commands.def'), 'utf8').matchAll(
        /^KESTA_COMMAND\((\w+), \w+, \w+, (TakesLib|NoLib)\)$/gm,
    )].map((m) => ({ name: m[1], lib: m[2] === 'TakesLib' }));
    const camel = (name: string) => name.replace(/_(\w)/g, (_m, c: string) => c.toUpperCase());

    it('has every command as its camel-cased member, sending lib exactly when its row takes the library', async () => {
        expect(rows.length).toBeGreaterThan(0);
        const { t, api } = await load((t) => t.handle('list_libraries', () => LIBS));
        await flush();
        const members = api as unknown as Record<string, (a?: unknown) => Promise<unknown>>;
        const missing = rows.filter((r) => typeof members[camel(r.name)] !== 'function').map((r) => r.name);
        expect(missing).toEqual([]);
        const wrong: string[] = [];
        for (const row of rows) {
            if (row.name === 'list_libraries') continue;
            t.handle(row.name, () => (row.name === 'dorsk_final_evidence' ? new ArrayBuffer(0) : null));
            await members[camel(row.name)]({}).catch(() => undefined);
            const sent = t.calls.at(-1)!;
            if (sent.cmd !== row.name || ('lib' in sent.args) !== row.lib) wrong.push(row.name);
        }
        expect(wrong).toEqual([]);
    });

    it('names only registered commands and reaches every one', async () => {
        const registered = new Set(rows.map((r) => r.name));
        const { t, api } = await load();
        // Answer everything so every command member can be called.
        t.handlers.clear();
        const sent = new Set<string>();
        const original = t.invoke.bind(t);
        t.invoke = async (cmd, args) => {
            sent.add(cmd);
            // A byte answer is an ArrayBuffer; every other answer may be null.
            return original(cmd, args).catch(() => (cmd === 'dorsk_final_evidence' ? new ArrayBuffer(0) : null));
        };
        for (const name of Object.keys(api)) {
            if (/^(on[A-Z]|pick|thumbUrl|previewUrl|tileUrl|mediaUrl|fontSource|pluginFrameSource|dorskPickLogo)/.test(name))
                continue;
            await (api as Record<string, (...a: unknown[]) => unknown>)[name]({});
        }
        for (const cmd of sent) expect(registered, cmd).toContain(cmd);
        expect([...registered].filter((cmd) => !sent.has(cmd))).toEqual([]);
    });
});
