// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
    displayPreviewSize,
    emptyFilter,
    isTransparentExt,
    isVideoExt,
    previewSize,
    screenPreviewBucket,
    thumbBucket,
} from './addresses';

describe('picture sizes', () => {
    it.each([
        [1, 256],
        [256, 256],
        [257, 512],
        [512, 512],
        [513, 1024],
        [5000, 1024],
    ])('a thumbnail of %i is asked as %i', (size, out) => expect(thumbBucket(size)).toBe(out));

    it.each([
        [100, 512],
        [1000.4, 1000],
        [1000.5, 1001],
        [9000, 8192],
    ])('a preview of %f is asked as %i', (size, out) => expect(previewSize(size)).toBe(out));

    it.each([
        [1920, 2560, 2560],
        [2561, 4096, 4096],
        [5120, 8192, 4096],
    ])('a screen of %i px takes bucket %i and shows %i', (px, bucket, shown) => {
        expect(screenPreviewBucket(px)).toBe(bucket);
        expect(displayPreviewSize(px)).toBe(shown);
    });
});

describe('file kinds and filters', () => {
    it('knows video and transparent-capable extensions without regard to case', () => {
        expect(['MP4', 'm4v', 'Mov', 'avi', '', null].map(isVideoExt)).toEqual([true, true, true, false, false, false]);
        expect(['PNG', 'webp', 'gif', 'jpg'].map(isTransparentExt)).toEqual([true, true, true, false]);
    });

    it('makes a fresh empty filter for every use', () => {
        const a = emptyFilter();
        a.tags.push('wedding');
        expect(emptyFilter()).toEqual({
            search: null,
            ratings: [],
            labels: [],
            tags: [],
            exts: [],
            shapes: [],
            excludeTags: [],
            excludeExts: [],
        });
    });
});

describe('data layer', () => {
    it('sends recorded edits through the history and asks for pictures by bucket', async () => {
        vi.resetModules();
        const { MemoryTransport, setTransport } = await import('../transport');
        const t = new MemoryTransport(true)
            .handle('list_libraries', () => [{ key: 'k1', current: true }])
            .handle('item_detail', () => ({ item: { rating: 1 }, tags: [], vfolders: [] }))
            .handle('set_rating_many', () => null)
            .handle('list_vfolders', () => [{ id: 4, name: 'Copy', parentId: null, sortOrder: 0 }])
            .handle('rename_vfolder', () => null);
        setTransport(t);
        try {
            const { data, undoHistory } = await import('./data');
            await data.setRating([7], 3);
            expect(t.calls.map((c) => c.cmd)).toEqual(['list_libraries', 'item_detail', 'set_rating_many']);
            expect(t.calls[2].args).toEqual({ ids: [7], rating: 3, lib: 'k1' });
            expect(undoHistory.canUndo()).toBe(true);
            undoHistory.clear();
            await data.renameVFolderUnrecorded(4, 'Copy of Cưới');
            expect(undoHistory.canUndo()).toBe(false);
            expect(data.thumbUrl(7, 300, 2)).toBe('thumb://localhost/7?s=512&v=2&l=k1');
            expect(data.previewUrl(7, 100, 2)).toBe('preview://localhost/7?s=512&v=2&l=k1');
        } finally {
            setTransport(null);
        }
    });
});
