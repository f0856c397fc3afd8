// A scripted item source for the loader's tests: a library of n items per query, optional
// answers held back until released, and a log of the calls.
import type { Item, ItemQuery, ItemSource } from './useItemList';

export function makeItems(n: number, from = 1, extra: Partial<Item> = {}): Item[] {
    return Array.from({ length: n }, (_, i) => ({ id: from + i, name: `p${from + i}.jpg`, size: 10, rating: 0, label: null, ...extra }));
}

interface Held {
    release: () => void;
}

export class FakeSource implements ItemSource {
    calls: string[] = [];
    counts = new Map<string, number>();
    rows = new Map<string, Item[]>();
    hold = false;
    held: Held[] = [];
    failCount = false;
    // Answers on a later task, as a real transport does, so that each page renders.
    later = false;

    set(query: ItemQuery, items: Item[], count = items.length): this {
        const k = JSON.stringify(query);
        this.rows.set(k, items);
        this.counts.set(k, count);
        return this;
    }

    private answer<T>(value: () => T): Promise<T> {
        if (this.later) return new Promise((resolve) => setTimeout(() => resolve(value()), 0));
        if (!this.hold) return Promise.resolve().then(value);
        return new Promise((resolve) => this.held.push({ release: () => resolve(value()) }));
    }

    countQuery(query: ItemQuery): Promise<unknown> {
        this.calls.push(`count ${JSON.stringify(query)}`);
        if (this.failCount) return Promise.reject('count failed');
        return this.answer(() => this.counts.get(JSON.stringify(query)) ?? 0);
    }

    queryItems(query: ItemQuery, offset: number, limit: number): Promise<unknown> {
        this.calls.push(`items ${offset} ${limit}`);
        return this.answer(() => (this.rows.get(JSON.stringify(query)) ?? []).slice(offset, offset + limit).map((it) => ({ ...it })));
    }
}
