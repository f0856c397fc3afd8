// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { MemoryTransport, setTransport } from '../../transport';
import { settle } from '../../testing/settle';
import { ingestApi, subscription } from './ingestApi';

afterEach(() => setTransport(null));

describe('the wrappers', () => {
    it('send each command with its keys and no library key', async () => {
        const t = new MemoryTransport(true);
        t.handle('list_libraries', () => []);
        for (const cmd of ['ingest_cancel', 'ingest_reveal', 'ingest_library_ids', 'ingest_group_bursts', 'ingest_state'])
            t.handle(cmd, () => (cmd === 'ingest_library_ids' ? [3] : null));
        setTransport(t);
        await ingestApi.cancel('/r');
        await ingestApi.reveal('/r/report.txt', true);
        await ingestApi.reveal('/r/show');
        expect(await ingestApi.libraryIds('/r', null)).toEqual([3]);
        await ingestApi.groupBursts('/r', 'P {show}', 'C {i}');
        await ingestApi.state();
        expect(t.calls.filter((c) => c.cmd !== 'list_libraries')).toEqual([
            { cmd: 'ingest_cancel', args: { root: '/r' } },
            { cmd: 'ingest_reveal', args: { path: '/r/report.txt', open: true } },
            { cmd: 'ingest_reveal', args: { path: '/r/show', open: false } },
            { cmd: 'ingest_library_ids', args: { root: '/r', paths: null } },
            { cmd: 'ingest_group_bursts', args: { root: '/r', parent: 'P {show}', child: 'C {i}' } },
            { cmd: 'ingest_state', args: {} },
        ]);
    });

    it('listen to the eight events by their names', () => {
        const t = new MemoryTransport(true);
        setTransport(t);
        const got: string[] = [];
        const offs = [
            ingestApi.onCard((p) => got.push(`card ${p.root}`)),
            ingestApi.onCardRemoved((p) => got.push(`removed ${p.root}`)),
            ingestApi.onOpen(() => got.push('open')),
            ingestApi.onProgress((p) => got.push(`progress ${p.filesDone}`)),
            ingestApi.onThumb((p) => got.push(`thumb ${p.name}`)),
            ingestApi.onError((p) => got.push(`error ${p.code}`)),
            ingestApi.onCardDone((p) => got.push(`cardDone ${p.errors}`)),
            ingestApi.onDone((p) => got.push(`done ${p.copied}`)),
        ];
        t.emit('ingest-card', { root: '/a', label: 'A' });
        t.emit('ingest-card-removed', { root: '/a', label: 'A' });
        t.emit('ingest-open', null);
        t.emit('ingest-progress', { root: '/a', filesDone: 2 });
        t.emit('ingest-thumb', { root: '/a', name: 'x.jpg' });
        t.emit('ingest-error', { root: '/a', code: 'write' });
        t.emit('ingest-card-done', { root: '/a', errors: 0 });
        t.emit('ingest-done', { root: '/a', copied: 5 });
        offs.forEach((off) => off());
        t.emit('ingest-done', { root: '/a', copied: 6 });
        expect(got).toEqual(['card /a', 'removed /a', 'open', 'progress 2', 'thumb x.jpg', 'error write', 'cardDone 0', 'done 5']);
    });
});

describe('subscription', () => {
    // A listener that is in place only once a promise settles, as an asynchronous bridge gives it.
    function late() {
        let land: (() => void) | null = null;
        const handlers = new Set<(p: number) => void>();
        const subscribe = (cb: (p: number) => void) =>
            new Promise<() => void>((resolve) => {
                land = () => {
                    handlers.add(cb);
                    resolve(() => handlers.delete(cb));
                };
            });
        return { subscribe, handlers, land: () => land?.() };
    }

    it('removes a listener that lands after its unsubscribe, and delivers nothing', async () => {
        const l = late();
        const got: number[] = [];
        const off = subscription(l.subscribe, (p) => got.push(p));
        off();
        l.land();
        // An event between the landing and its removal is dropped too.
        for (const h of [...l.handlers]) h(1);
        await settle();
        expect(l.handlers.size).toBe(0);
        expect(got).toEqual([]);
    });

    it('delivers once landed and stops at the unsubscribe', async () => {
        const l = late();
        const got: number[] = [];
        const off = subscription(l.subscribe, (p) => got.push(p));
        l.land();
        await settle();
        for (const h of [...l.handlers]) h(1);
        off();
        off();
        expect(l.handlers.size).toBe(0);
        expect(got).toEqual([1]);
    });
});
