// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { PAGE, readAlbumItems } from './albumItems';

describe('readAlbumItems', () => {
    it('pages through the album ids until a short page, sorted by title', async () => {
        const ids = Array.from({ length: PAGE * 2 + 3 }, (_, i) => i + 1);
        const queryItems = vi.fn(async ({ offset, limit }: { offset: number; limit: number }) =>
            ids.slice(offset, offset + limit).map((id) => ({ id }) as never),
        );
        const items = await readAlbumItems(7, { dorskAlbumItems: async ({ albumId }) => (albumId === 7 ? ids : []), queryItems });
        expect(items).toHaveLength(ids.length);
        expect(queryItems.mock.calls.map(([a]) => a.offset)).toEqual([0, PAGE, PAGE * 2]);
        const first = queryItems.mock.calls[0][0];
        expect(first).toMatchObject({ limit: PAGE, query: { scope: { type: 'all' }, filter: { onlyIds: ids }, sort: 'title', asc: true } });
    });

    it('asks one more page after an exactly full one, and none for an empty album', async () => {
        const full = Array.from({ length: PAGE }, (_, i) => i);
        const queryItems = vi.fn(async ({ offset }: { offset: number }) => (offset === 0 ? full.map((id) => ({ id }) as never) : []));
        expect(await readAlbumItems(1, { dorskAlbumItems: async () => full, queryItems })).toHaveLength(PAGE);
        expect(queryItems).toHaveBeenCalledTimes(2);
        const none = vi.fn();
        expect(await readAlbumItems(1, { dorskAlbumItems: async () => [], queryItems: none })).toEqual([]);
        expect(none).not.toHaveBeenCalled();
    });
});
