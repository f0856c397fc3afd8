// The pictures of a Dorsk album as the library has them now: the album's item ids, read back in
// pages through the item query (sorted by title) so that deleted or locked ones drop out.
import { api } from '../../api/api';
import type { AnswerOf, ArgsOf } from '../../api/contract.gen';

export const PAGE = 5000;

export interface AlbumItemServices {
    dorskAlbumItems(a: ArgsOf<'dorsk_album_items'>): Promise<AnswerOf<'dorsk_album_items'>>;
    queryItems(a: ArgsOf<'query_items'>): Promise<AnswerOf<'query_items'>>;
}

const apiServices: AlbumItemServices = {
    dorskAlbumItems: (a) => api.dorskAlbumItems(a),
    queryItems: (a) => api.queryItems(a),
};

export async function readAlbumItems(albumId: number, services: AlbumItemServices = apiServices): Promise<AnswerOf<'query_items'>> {
    const ids = await services.dorskAlbumItems({ albumId });
    if (ids.length === 0) return [];
    const query = { scope: { type: 'all' as const }, filter: { onlyIds: ids }, sort: 'title' as const, asc: true };
    const out: AnswerOf<'query_items'> = [];
    for (let offset = 0; ; offset += PAGE) {
        const page = await services.queryItems({ query, offset, limit: PAGE });
        out.push(...page);
        if (page.length < PAGE) return out;
    }
}

export type AlbumMarks = Record<'regions' | 'notes', boolean>;

// Whether some picture of the album carries client regions, and client notes: what the album's
// "show regions" and "show notes" would find. A failed read offers neither.
export async function readAlbumMarks(albumId: number): Promise<AlbumMarks> {
    const none = { regions: false, notes: false };
    try {
        const ids = await api.dorskAlbumItems({ albumId });
        if (ids.length === 0) return none;
        const count = (mark: keyof AlbumMarks) =>
            api.countQuery({ query: { scope: { type: 'all' }, filter: { onlyIds: ids, clientMarks: [mark] } } });
        const [regions, notes] = await Promise.all([count('regions'), count('notes')]);
        return { regions: regions > 0, notes: notes > 0 };
    } catch {
        return none;
    }
}
