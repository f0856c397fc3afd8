// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { decideKeyPossible, decideSelected, widenToPhotos } from './decide';
import { buildIndex } from './resultsIndex';
import { weddingReply } from './resultsFixtures';

const index = buildIndex([{ folderId: 4, reply: weddingReply() }], 'suggest');
const t = (key: string, v?: Record<string, unknown>) => (v ? `${key} ${JSON.stringify(v)}` : key);

function deps(decide = vi.fn().mockResolvedValue(undefined)) {
    return { index, decide, t, toast: vi.fn(), reload: vi.fn() };
}

describe('deciding', () => {
    it('widens a JPG chosen alone to its RAW, and a photo chosen with its RAW once', () => {
        expect(widenToPhotos(index, [11])).toEqual([10, 11]);
        expect(widenToPhotos(index, [10, 11, 14, 999])).toEqual([10, 11, 14]);
    });

    it.each([
        ['keep', 'ai.dec.did.keep'],
        ['reject', 'ai.dec.did.reject'],
        [null, 'ai.dec.did.clear'],
    ] as const)('saves %s for whole photos, counts the selected items and reloads', async (choice, key) => {
        const d = deps();
        await expect(decideSelected(d, [13, 999], choice)).resolves.toBe(true);
        expect(d.decide).toHaveBeenCalledWith([12, 13], choice);
        expect(d.toast).toHaveBeenCalledWith(`${key} {"n":"2"}`);
        expect(d.reload).toHaveBeenCalledOnce();
    });

    it('does nothing without a photo of the index, and reports a failure without reloading', async () => {
        const none = deps();
        await expect(decideSelected(none, [999], 'keep')).resolves.toBe(false);
        expect(none.decide).not.toHaveBeenCalled();
        const failing = deps(vi.fn().mockRejectedValue(new Error('database is locked')));
        await expect(decideSelected(failing, [10], 'keep')).resolves.toBe(false);
        expect(failing.toast).toHaveBeenCalledWith('ai.decideErr: database is locked');
        expect(failing.reload).not.toHaveBeenCalled();
    });

    it.each([
        ['suggest with the bar and a photo selected', { mode: 'suggest', barShown: true, selected: [21] }, true],
        ['mode "auto"', { mode: 'auto', barShown: true, selected: [21] }, false],
        ['the bar not shown', { mode: 'suggest', barShown: false, selected: [21] }, false],
        ['nothing of the index selected', { mode: 'suggest', barShown: true, selected: [999] }, false],
    ] as const)('the keyboard decides in %s: %s', (_name, s, want) => {
        expect(decideKeyPossible({ ...s, index })).toBe(want);
    });
});
