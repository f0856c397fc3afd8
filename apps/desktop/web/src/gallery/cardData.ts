// Tags and note per item for the gallery's annotation lines (and the inspector), read from
// `item_detail` once per item and detail key. A new detail key (the detail tick) reads again.
import { useEffect, useState } from 'react';
import { api } from '../api/api';

export interface CardData {
    tags: string[];
    note: string;
}

export const CARD_CACHE_LIMIT = 3000;

type Fetch = (id: number) => Promise<unknown>;

const cache = new Map<string, Promise<CardData | null>>();

function cardOf(detail: unknown): CardData | null {
    if (detail === null || typeof detail !== 'object') return null;
    const d = detail as { tags?: unknown; note?: unknown };
    const tags = Array.isArray(d.tags) ? d.tags.filter((t): t is string => typeof t === 'string') : [];
    return { tags, note: typeof d.note === 'string' ? d.note : '' };
}

// A failed read answers null and is not kept, so the next render asks again.
export function cardData(id: number, detailKey: string | number, fetch: Fetch = (i) => api.itemDetail({ id: i })): Promise<CardData | null> {
    const key = `${id}:${detailKey}`;
    const hit = cache.get(key);
    if (hit) return hit;
    // A plain reset rather than an LRU: it happens rarely and costs one re-read per card.
    if (cache.size > CARD_CACHE_LIMIT) cache.clear();
    const answer = fetch(id).then(cardOf, () => {
        cache.delete(key);
        return null;
    });
    cache.set(key, answer);
    return answer;
}

export function cardCacheSize(): number {
    return cache.size;
}

export function clearCardData(): void {
    cache.clear();
}

export function useCardData(id: number, detailKey: string | number, enabled: boolean): CardData | null {
    const [data, setData] = useState<CardData | null>(null);
    useEffect(() => {
        if (!enabled) return;
        let live = true;
        void cardData(id, detailKey).then((d) => live && setData(d));
        return () => {
            live = false;
        };
    }, [id, detailKey, enabled]);
    return enabled ? data : null;
}
