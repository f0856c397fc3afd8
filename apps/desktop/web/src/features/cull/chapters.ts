// Chapters of a shoot: its photos split by scene, in time order, each with its time span.
import type { CullIndex } from './resultsIndex';

type T = (key: string, values?: Record<string, unknown>) => string;

export interface Chapter {
    // Numbered from 1 in order.
    n: number;
    scene: string;
    first: number | null;
    last: number | null;
    // Photos, companions not counted.
    count: number;
    // Photos with their companions.
    ids: readonly number[];
}

export function buildChapters(index: CullIndex): Chapter[] {
    const byScene = new Map<string, { scene: string; first: number | null; last: number | null; count: number; ids: number[] }>();
    for (const id of index.photos) {
        const e = index.entries.get(id);
        if (!e) continue;
        let c = byScene.get(e.scene);
        if (!c) {
            c = { scene: e.scene, first: null, last: null, count: 0, ids: [] };
            byScene.set(e.scene, c);
        }
        c.count++;
        c.ids.push(...e.ids);
        if (e.time !== null) {
            if (c.first === null || e.time < c.first) c.first = e.time;
            if (c.last === null || e.time > c.last) c.last = e.time;
        }
    }
    const list = [...byScene.values()].sort((a, b) => {
        if (a.first !== b.first) {
            if (a.first === null) return 1;
            if (b.first === null) return -1;
            return a.first - b.first;
        }
        return a.scene.localeCompare(b.scene);
    });
    return list.map((c, i) => ({ ...c, n: i + 1 }));
}

const two = (n: number) => String(n).padStart(2, '0');
const dayOf = (ms: number) => {
    const d = new Date(ms);
    return `${two(d.getUTCDate())}/${two(d.getUTCMonth() + 1)}`;
};
const dayKey = (ms: number) => new Date(ms).toISOString().slice(0, 10);
const hm = (ms: number) => {
    const d = new Date(ms);
    return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
};

// Whether every chapter's times fall on one day (UTC); dates are shown only when they do not.
export function oneDay(chapters: readonly Chapter[]): boolean {
    const days = new Set<string>();
    for (const c of chapters) {
        if (c.first !== null) days.add(dayKey(c.first));
        if (c.last !== null) days.add(dayKey(c.last));
    }
    return days.size <= 1;
}

export function chapterSpan(c: Chapter, sameDay: boolean, t: T): string {
    if (c.first === null || c.last === null) return t('ai.chapterNoTime');
    const start = sameDay ? hm(c.first) : `${dayOf(c.first)} ${hm(c.first)}`;
    const endDay = !sameDay && dayKey(c.last) !== dayKey(c.first) ? `${dayOf(c.last)} ` : '';
    const end = `${endDay}${hm(c.last)}`;
    return start === end || (endDay === '' && hm(c.first) === hm(c.last)) ? start : `${start}–${end}`;
}
