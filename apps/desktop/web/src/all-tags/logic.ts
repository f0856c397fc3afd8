// What the All Tags page shows, worked out apart from the view: which tags the navigation and the
// search keep, their order and sections, the bulk rename, and the tags a drag carries.
import { fold } from '../common/fold';

export interface TagInfo {
    name: string;
    count: number;
    starred: boolean;
    groupIds: number[];
}

export interface TagGroup {
    id: number;
    name: string;
    color: string | null;
}

export type TagSort = 'az' | 'za' | 'countDesc' | 'countAsc';
export type TagGroupBy = 'alphabet' | 'groups';

export type NavChoice = { kind: 'all' } | { kind: 'starred' } | { kind: 'uncategorized' } | { kind: 'group'; id: number };

export const TAG_DRAG_TYPE = 'application/x-zelvik-tags';
export const MERGE_MAX = 5;

// The lists as the window holds them (untyped replies): anything malformed is left out.
export function readTagInfos(list: readonly unknown[]): TagInfo[] {
    const out: TagInfo[] = [];
    for (const v of list) {
        const r = v as Partial<TagInfo> | null;
        if (!r || typeof r.name !== 'string') continue;
        out.push({
            name: r.name,
            count: typeof r.count === 'number' ? r.count : 0,
            starred: r.starred === true,
            groupIds: Array.isArray(r.groupIds) ? r.groupIds.filter((g): g is number => typeof g === 'number') : [],
        });
    }
    return out;
}

export function readTagGroups(list: readonly unknown[]): TagGroup[] {
    const out: TagGroup[] = [];
    for (const v of list) {
        const r = v as Partial<TagGroup> | null;
        if (!r || typeof r.id !== 'number') continue;
        out.push({ id: r.id, name: typeof r.name === 'string' ? r.name : '', color: typeof r.color === 'string' ? r.color : null });
    }
    return out;
}

export function inChoice(tag: TagInfo, choice: NavChoice): boolean {
    switch (choice.kind) {
        case 'all':
            return true;
        case 'starred':
            return tag.starred;
        case 'uncategorized':
            return tag.groupIds.length === 0;
        case 'group':
            return tag.groupIds.includes(choice.id);
    }
}

export function sameChoice(a: NavChoice, b: NavChoice): boolean {
    return a.kind === b.kind && (a.kind !== 'group' || a.id === (b as { id: number }).id);
}

export type Compare = (a: string, b: string) => number;

// Names compare by the interface language's collation.
export function nameCompare(lang: string): Compare {
    return new Intl.Collator(lang).compare;
}

export function sortTags(tags: readonly TagInfo[], sort: TagSort, compare: Compare): TagInfo[] {
    const byName = (a: TagInfo, b: TagInfo) => compare(a.name, b.name);
    const order: Record<TagSort, (a: TagInfo, b: TagInfo) => number> = {
        az: byName,
        za: (a, b) => -byName(a, b),
        countDesc: (a, b) => b.count - a.count || byName(a, b),
        countAsc: (a, b) => a.count - b.count || byName(a, b),
    };
    return [...tags].sort(order[sort]);
}

// The upper-cased first character of the folded name when it is A–Z or 0–9, else "#".
export function letterOf(name: string): string {
    const first = Array.from(fold(name))[0] ?? '';
    const up = first.toUpperCase();
    return /^[A-Z0-9]$/.test(up) ? up : '#';
}

export type Section =
    | { kind: 'letter'; key: string; letter: string; tags: TagInfo[] }
    | { kind: 'group'; key: string; group: TagGroup; tags: TagInfo[] }
    | { kind: 'uncategorized'; key: string; tags: TagInfo[] };

export interface TagView {
    // The kept tags, sorted; each once, whatever the sections repeat.
    tags: TagInfo[];
    sections: Section[];
}

export interface TagViewInput {
    tags: readonly TagInfo[];
    groups: readonly TagGroup[];
    choice: NavChoice;
    search: string;
    sort: TagSort;
    groupBy: TagGroupBy;
    compare: Compare;
}

export function tagSections(input: TagViewInput): TagView {
    const needle = fold(input.search.trim());
    const kept = input.tags.filter((t) => inChoice(t, input.choice) && (needle === '' || fold(t.name).includes(needle)));
    const sorted = sortTags(kept, input.sort, input.compare);

    if (input.choice.kind === 'all' && input.groupBy === 'groups') {
        const sections: Section[] = input.groups.map((g) => ({
            kind: 'group' as const,
            key: `g:${g.id}`,
            group: g,
            tags: sorted.filter((t) => t.groupIds.includes(g.id)),
        }));
        sections.push({ kind: 'uncategorized', key: 'uncategorized', tags: sorted.filter((t) => t.groupIds.length === 0) });
        return { tags: sorted, sections: sections.filter((s) => s.tags.length > 0) };
    }

    const byLetter = new Map<string, TagInfo[]>();
    for (const t of sorted) {
        const letter = letterOf(t.name);
        const list = byLetter.get(letter);
        if (list) list.push(t);
        else byLetter.set(letter, [t]);
    }
    return {
        tags: sorted,
        sections: [...byLetter].map(([letter, tags]) => ({ kind: 'letter' as const, key: `l:${letter}`, letter, tags })),
    };
}

// The selection remembers the order in which tags were picked.
export function toggleSelected(selection: readonly string[], name: string): string[] {
    return selection.includes(name) ? selection.filter((n) => n !== name) : [...selection, name];
}

// What a drag carries: the selection when the tag is part of it, else the tag alone.
export function dragNames(selection: readonly string[], name: string): string[] {
    return selection.includes(name) ? [...selection] : [name];
}

// Dropped tag data: a JSON list of names; anything else counts as nothing.
export function readDraggedTags(text: string): string[] {
    let value: unknown;
    try {
        value = JSON.parse(text);
    } catch {
        return [];
    }
    if (!Array.isArray(value) || !value.every((v) => typeof v === 'string')) return [];
    return value as string[];
}

// ---- Bulk rename.

// Whole numbers only; a fraction rounds down, a negative or a non-number counts as 0.
export function startNumber(value: number | string): number {
    const n = typeof value === 'number' ? value : String(value).trim() === '' ? NaN : Number(value);
    if (!Number.isFinite(n)) return 0;
    return Math.max(0, Math.floor(n));
}

export function localDate(d: Date): string {
    const pad = (n: number) => String(n).padStart(2, '0');
    return `${String(d.getFullYear()).padStart(4, '0')}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

const REGEX_FORM = /^\/(.+)\/([gimsuy]*)$/s;

// The replacement's "$n", "$&" and "$$"; any other "$" stays as written.
function expand(replacement: string, match: string, groups: readonly (string | undefined)[]): string {
    return replacement.replace(/\$(\$|&|\d{1,2})/g, (whole, what: string) => {
        if (what === '$') return '$';
        if (what === '&') return match;
        const two = Number(what);
        if (what.length === 2 && two >= 1 && two <= groups.length) return groups[two - 1] ?? '';
        const one = Number(what[0]);
        if (one >= 1 && one <= groups.length) return (groups[one - 1] ?? '') + what.slice(1);
        return whole;
    });
}

function findPattern(find: string): RegExp | null {
    const m = REGEX_FORM.exec(find);
    if (!m) return new RegExp(find.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&'), 'giu');
    const flags = m[2].includes('g') ? m[2] : m[2] + 'g';
    try {
        return new RegExp(m[1], flags);
    } catch {
        return null;
    }
}

function replaceAll(name: string, pattern: RegExp, replacement: string): string {
    return name.replace(pattern, (match: string, ...rest: unknown[]) => {
        // rest: the groups, then the offset, the whole text and (with named groups) their object.
        const last = rest[rest.length - 1];
        const cut = typeof last === 'object' && last !== null ? 3 : 2;
        return expand(replacement, match, rest.slice(0, rest.length - cut) as (string | undefined)[]);
    });
}

export interface BulkRow {
    from: string;
    to: string;
    changed: boolean;
}

export interface BulkResult {
    rows: BulkRow[];
    // The pairs to send: a new name that is not empty and differs from the old one.
    renames: [string, string][];
}

export function bulkRename(
    names: readonly string[],
    find: string,
    replace: string,
    format: string,
    start: number | string,
    today: Date,
): BulkResult {
    // An invalid expression leaves every name as it is.
    const pattern = find === '' ? null : findPattern(find);
    const first = startNumber(start);
    const date = localDate(today);
    const rows = names.map((from, k) => {
        const base = pattern ? replaceAll(from, pattern, replace) : from;
        const formatted =
            format === ''
                ? base
                : format.replace(/\$O|\$D|%N+/g, (token) => {
                      if (token === '$O') return base;
                      if (token === '$D') return date;
                      return String(first + k).padStart(token.length - 1, '0');
                  });
        const to = formatted.trim();
        return { from, to, changed: to !== '' && to !== from };
    });
    return { rows, renames: rows.filter((r) => r.changed).map((r) => [r.from, r.to]) };
}
