import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { DuplicatesDialog } from './DuplicatesDialog';
import type { DupItem, DupScope, RawGroup } from './duplicates';

const ALL: DupScope = { kind: 'all', label: 'whole library' };

interface Handlers {
    groups?: (args: Record<string, unknown>) => unknown;
    similar?: (args: Record<string, unknown>) => unknown;
    unhashed?: () => unknown;
    detail?: (id: number) => unknown;
}

// A shell answering the duplicate commands, with item details from `items`.
function shell(items: DupItem[], h: Handlers = {}) {
    const byId = new Map(items.map((d) => [d.id, d]));
    const t = new MemoryTransport(true);
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    t.handle('duplicate_groups', h.groups ?? (() => []));
    t.handle('unhashed_count', h.unhashed ?? (() => 0));
    t.handle('similar_groups', h.similar ?? (() => []));
    t.handle('item_detail', (a) => {
        const id = a.id as number;
        if (h.detail) return h.detail(id);
        return byId.has(id) ? { item: byId.get(id) } : Promise.reject('not found');
    });
    setTransport(t);
    return t;
}

async function open(scope: DupScope = ALL, trash: (ids: number[]) => Promise<unknown> = async () => null) {
    const cb = { onClose: vi.fn(), onRefresh: vi.fn(), trash: vi.fn(trash) };
    render(<DuplicatesDialog scope={scope} {...cb} />);
    await act(async () => {});
    return cb;
}

const q = (sel: string) => document.querySelector(sel);
const text = (sel: string) => q(sel)?.textContent;
const click = (sel: string) => fireEvent.click(q(sel)!);
const calls = (t: MemoryTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd);
const keptIds = () => [...document.querySelectorAll('.dup-row.kept')].map((r) => Number(r.getAttribute('data-id')));
const listed = () => document.querySelectorAll('.dup-row').length;
const toList = () => waitFor(() => expect(q('.dup-foot')).not.toBeNull());

function deferred<T>() {
    let resolve!: (v: T) => void;
    const promise = new Promise<T>((r) => (resolve = r));
    return { promise, resolve };
}

const pics: DupItem[] = [
    { id: 1, name: 'a.jpg', path: '/p/a.jpg', ext: 'jpg', size: 1024 * 1024, width: 600, height: 400, addedAtMs: 5 },
    { id: 2, name: 'a.png', path: '/p/a.png', ext: 'png', size: 512 * 1024, width: 600, height: 400, addedAtMs: 9 },
    { id: 3, name: 'b.jpg', path: '/p/b.jpg', ext: 'jpg', size: 2048, width: 10, height: 10, addedAtMs: 1 },
    { id: 4, name: 'b2.jpg', path: '/q/b2.jpg', ext: 'jpg', size: 2048, width: 10, height: 10, addedAtMs: 0 },
];
const similarAnswer: RawGroup[] = [{ hash: 'similar-1', itemIds: [1, 2] }];

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
});

describe('DuplicatesDialog method', () => {
    it('asks with the scope label, starts "same" at first and scans a clicked card at once', async () => {
        const t = shell(pics, { similar: () => similarAnswer });
        await open({ kind: 'selected', ids: [1, 2], label: '2 selected items' });
        expect(text('.modal-title')).toBe('Duplicated files');
        expect(text('.dup-text')).toBe('Select scanning method (2 selected items)');
        expect(q('.dup-card-same.on')).not.toBeNull();
        click('.dup-card-similar');
        await toList();
        expect(calls(t, 'similar_groups')[0].args).toMatchObject({ restrict: [1, 2], similarity: 0.8 });
        expect(calls(t, 'duplicate_groups')).toHaveLength(0);
    });

    it('shows a failed scan on the method page, with the mode kept', async () => {
        shell(pics, { similar: () => Promise.reject('sqlite: disk I/O error') });
        await open();
        click('.dup-card-similar');
        await waitFor(() => expect(text('.dup-error')).toBe('sqlite: disk I/O error'));
        expect(q('.dup-card-similar.on')).not.toBeNull();
    });
});

describe('DuplicatesDialog "same" scan', () => {
    it('keeps the copy added first and notes the unhashed files under the list', async () => {
        const t = shell(pics, {
            groups: () => [{ hash: 'h1', itemIds: [1, 2] }],
            unhashed: () => 3,
        });
        await open();
        click('.dup-scan');
        await toList();
        expect(calls(t, 'duplicate_groups')[0].args).toMatchObject({ limit: 1000 });
        expect(keptIds()).toEqual([1]);
        expect(text('.dup-group-head span')).toBe('2 identical files:');
        expect(text('.dup-unhashed')).toBe(
            '3 files could not be scanned (drive offline or file unreadable), so they were not compared.',
        );
        expect(q('.dup-dims')).toBeNull();
        expect(q('.dup-similarity')).toBeNull();
    });

    it('under a scope drops groups left with one item and never asks for the unhashed count', async () => {
        const t = shell(pics, {
            groups: () => [
                { hash: 'h1', itemIds: [1, 2] },
                { hash: 'h2', itemIds: [3, 4, 9] },
            ],
        });
        await open({ kind: 'list', ids: [2, 3, 4], label: 'current list: 3 items' });
        click('.dup-scan');
        await toList();
        expect(calls(t, 'unhashed_count')).toHaveLength(0);
        expect([...document.querySelectorAll('.dup-row')].map((r) => r.getAttribute('data-id'))).toEqual(['3', '4']);
        expect(keptIds()).toEqual([4]);
    });

    it('counts a failing unhashed count as 0 and says when nothing was found', async () => {
        shell(pics, { unhashed: () => Promise.reject('sqlite: busy') });
        await open();
        click('.dup-scan');
        await toList();
        expect(text('.dup-empty')).toBe('You have no duplicated items. Enjoy your day.');
        expect(q('.dup-unhashed')).toBeNull();
        expect((q('.dup-merge') as HTMLButtonElement).disabled).toBe(true);
    });
});

describe('DuplicatesDialog "similar" scan', () => {
    it('shows the bar only after a report with a total, with grouped counts', async () => {
        const answer = deferred<RawGroup[]>();
        const t = shell(pics, { similar: () => answer.promise });
        const stopped = vi.fn();
        const listen = t.listen.bind(t);
        t.listen = (event, handler) => {
            const off = listen(event, handler);
            return () => {
                stopped(event);
                off();
            };
        };
        await open();
        click('.dup-card-similar');
        await waitFor(() => expect(calls(t, 'similar_groups')).toHaveLength(1));
        expect(text('.dup-text')).toBe('Scanning, please wait...');
        act(() => t.emit('similar-progress', { done: 0, total: 0 }));
        expect(q('.progress-bar')).toBeNull();
        act(() => t.emit('similar-progress', { done: 1234, total: 5000 }));
        expect(text('.dup-progress')).toBe('1,234/5,000 (24%)');
        expect(q('.progress-fill')?.getAttribute('style')).toContain('width: 24%');
        await act(async () => answer.resolve(similarAnswer));
        await toList();
        expect(stopped).toHaveBeenCalledWith('similar-progress');
    });

    it('keeps the PNG over a JPEG of the same size and shows the dimensions', async () => {
        shell(pics, { similar: () => similarAnswer });
        await open();
        click('.dup-card-similar');
        await toList();
        expect(keptIds()).toEqual([2]);
        expect(text('.dup-group-head span')).toBe('2 similar files, the best merge option has been selected:');
        expect(text('.dup-row[data-id="1"] .dup-dims')).toBe('600 × 400');
        expect(text('.dup-row[data-id="1"] .dup-size')).toBe('1.00 MB');
        expect(text('.dup-selected')).toBe('Selected 1 file(s), merging saves 1.00 MB');
        expect(q('.dup-row[data-id="1"] .dup-thumb')?.getAttribute('src')).toMatch(/^thumb:\/\/localhost\/1\?s=256&/);
    });

    it('loads 90 details with at most 40 requests in flight, skipping failures', async () => {
        const ids = Array.from({ length: 90 }, (_, i) => i + 1);
        let inFlight = 0;
        let most = 0;
        const t = shell([], {
            similar: () => [{ hash: 'similar-1', itemIds: ids }],
            detail: async (id) => {
                most = Math.max(most, ++inFlight);
                await new Promise((r) => setTimeout(r, 2));
                inFlight--;
                if (id === 7) throw 'locked';
                return { item: { id, name: `p${id}.jpg`, size: 10 } };
            },
        });
        await open();
        click('.dup-card-similar');
        await toList();
        expect(calls(t, 'item_detail')).toHaveLength(90);
        expect(most).toBe(40);
        expect(listed()).toBe(90);
        expect(text('.dup-row[data-id="7"] .dup-name')).toBe('#7');
    });
});

describe('DuplicatesDialog similarity slider', () => {
    async function listWithSlider(t: MemoryTransport) {
        await open();
        click('.dup-card-similar');
        await toList();
        expect(calls(t, 'similar_groups')).toHaveLength(1);
        return q('.dup-similarity input') as HTMLInputElement;
    }

    it('asks once, with the last value and the found ids, for moves within 100 ms', async () => {
        const t = shell(pics, {
            similar: (a) => (a.similarity === 0.8 ? [...similarAnswer, { hash: 'similar-3', itemIds: [3, 4] }] : similarAnswer),
        });
        const slider = await listWithSlider(t);
        expect(slider.title).toBe('80%');
        vi.useFakeTimers();
        fireEvent.change(slider, { target: { value: '0.84' } });
        act(() => vi.advanceTimersByTime(40));
        fireEvent.change(slider, { target: { value: '0.9' } });
        act(() => vi.advanceTimersByTime(40));
        fireEvent.change(slider, { target: { value: '0.96' } });
        act(() => vi.advanceTimersByTime(99));
        expect(calls(t, 'similar_groups')).toHaveLength(1);
        await act(async () => vi.advanceTimersByTime(1));
        vi.useRealTimers();
        const asked = calls(t, 'similar_groups');
        expect(asked).toHaveLength(2);
        expect(asked[1].args.restrict).toEqual([1, 2, 3, 4]);
        expect(asked[1].args.similarity).toBeCloseTo(0.96);
        await waitFor(() => expect(listed()).toBe(2));
        expect(keptIds()).toEqual([2]);
    });

    it('ignores the answer of an older query and keeps the list when a query fails', async () => {
        const slow = deferred<RawGroup[]>();
        let n = 0;
        const t = shell(pics, {
            similar: () => {
                n++;
                if (n === 1) return [...similarAnswer, { hash: 'similar-3', itemIds: [3, 4] }];
                if (n === 2) return slow.promise;
                if (n === 3) return similarAnswer;
                return Promise.reject('sqlite: locked');
            },
        });
        const slider = await listWithSlider(t);
        fireEvent.change(slider, { target: { value: '0.9' } });
        await waitFor(() => expect(calls(t, 'similar_groups')).toHaveLength(2));
        fireEvent.change(slider, { target: { value: '0.96' } });
        await waitFor(() => expect(listed()).toBe(2));
        await act(async () => slow.resolve([{ hash: 'similar-3', itemIds: [3, 4] }]));
        expect([...document.querySelectorAll('.dup-row')].map((r) => r.getAttribute('data-id'))).toEqual(['1', '2']);

        fireEvent.change(slider, { target: { value: '1' } });
        await waitFor(() => expect(text('.dup-error')).toBe('sqlite: locked'));
        expect(listed()).toBe(2);
    });
});

describe('DuplicatesDialog merge', () => {
    it('trashes exactly the items not kept, then reports their number and size and refreshes', async () => {
        const t = shell(pics, {
            groups: () => [
                { hash: 'h1', itemIds: [1, 2] },
                { hash: 'h2', itemIds: [3, 4] },
                { hash: 'h3', itemIds: [5, 6] },
            ],
        });
        const cb = await open();
        click('.dup-scan');
        await toList();
        expect(keptIds()).toEqual([1, 4, 5]);
        // The user keeps the other copy of the second group and drops the third from the list.
        fireEvent.click(q('.dup-row[data-id="3"] input')!);
        fireEvent.click(document.querySelectorAll('.dup-remove')[2]);
        expect(text('.dup-selected')).toBe('Selected 2 file(s), merging saves 514.00 KB');
        click('.dup-merge');
        await waitFor(() => expect(q('.dup-done')).not.toBeNull());
        expect(cb.trash).toHaveBeenCalledTimes(1);
        expect(cb.trash.mock.calls[0][0]).toEqual([2, 4]);
        expect(text('.dup-done')).toBe('Merge completed! 2 file(s) moved to Trash, saving 514.00 KB.');
        expect(cb.onRefresh).toHaveBeenCalledTimes(1);

        click('.dup-continue');
        await toList();
        expect(calls(t, 'duplicate_groups')).toHaveLength(2);
        click('.dup-cancel');
        expect(cb.onClose).toHaveBeenCalled();
    });

    it('keeps the list and shows the error when trashing fails', async () => {
        shell(pics, { groups: () => [{ hash: 'h1', itemIds: [1, 2] }] });
        const cb = await open(ALL, () => Promise.reject('not found: item 2'));
        click('.dup-scan');
        await toList();
        click('.dup-merge');
        await waitFor(() => expect(text('.dup-error')).toBe('not found: item 2'));
        expect(cb.onRefresh).not.toHaveBeenCalled();
        expect((q('.dup-merge') as HTMLButtonElement).disabled).toBe(false);
    });
});
