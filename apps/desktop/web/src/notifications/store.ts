// The notification centre's store: every message the window showed, newest first, kept in local
// storage across restarts together with the time up to which the user has seen them. Actions
// live only in memory: a reloaded entry has none.
import { useSyncExternalStore } from 'react';
import { formatDay } from '../common/format';
import { localStore } from '../common/storage';
import { lookupShownText, translate, type Values } from '../i18n';

export const NOTICES_KEY = 'kesta.notices';
export const SEEN_KEY = 'kesta.noticesSeen';
export const MAX_NOTICES = 100;

export interface NoticeAction {
    label: string;
    run: () => void;
}

export interface Notice {
    id: number;
    text: string;
    at: number;
    error: boolean;
    key?: string;
    params?: Values;
    action?: NoticeAction;
}

export interface NoticeState {
    entries: readonly Notice[];
    seen: number;
}

// Whole words of English failure messages, and the Vietnamese ones wherever they appear.
const ERROR_WORDS = /(^|[^\p{L}\p{N}_])(error|failed|fail|could not|couldn['’]t|cannot|can['’]t)(?![\p{L}\p{N}_])/iu;
const ERROR_PARTS = ['lỗi', 'thất bại', 'không thể', 'không được'];

export function isErrorText(text: string): boolean {
    const lower = text.normalize('NFC').toLowerCase();
    return ERROR_WORDS.test(lower) || ERROR_PARTS.some((p) => lower.includes(p));
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// One stored entry, or null when it lacks what a row needs.
function readEntry(raw: unknown): Notice | null {
    if (!isObject(raw) || typeof raw.text !== 'string' || !isNumber(raw.at) || !isNumber(raw.id)) return null;
    const entry: Notice = { id: raw.id, text: raw.text, at: raw.at, error: raw.error === true };
    if (typeof raw.key === 'string') entry.key = raw.key;
    if (isObject(raw.params)) entry.params = raw.params;
    return entry;
}

export function loadNotices(storage: Storage | null): NoticeState {
    try {
        if (!storage) return { entries: [], seen: 0 };
        const list = JSON.parse(storage.getItem(NOTICES_KEY) ?? '[]') as unknown;
        const entries = Array.isArray(list)
            ? list.map(readEntry).filter((e): e is Notice => e !== null).slice(0, MAX_NOTICES)
            : [];
        const seen = Number(storage.getItem(SEEN_KEY) ?? '0');
        return { entries, seen: Number.isFinite(seen) ? seen : 0 };
    } catch {
        return { entries: [], seen: 0 };
    }
}

function saveNotices(storage: Storage | null, state: NoticeState): void {
    if (!storage) return;
    try {
        const stored = state.entries.map(({ id, text, at, error, key, params }) => ({ id, text, at, error, key, params }));
        storage.setItem(NOTICES_KEY, JSON.stringify(stored));
        storage.setItem(SEEN_KEY, String(state.seen));
    } catch {
        // A full or refused storage only loses the history.
    }
}

export function unreadCount(state: NoticeState): number {
    return state.entries.filter((e) => e.at > state.seen).length;
}

// The entry's text in the language now shown: its key again where it has one.
export function noticeText(entry: Notice): string {
    if (entry.key === undefined) return entry.text;
    const text = translate(entry.key, entry.params);
    return text === entry.key ? entry.text : text;
}

// "Just now", "n min ago", "n h ago", then the local date.
export function noticeAge(at: number, now: number, t: (key: string, values?: Values) => string = translate): string {
    const secs = Math.max(0, Math.floor((now - at) / 1000));
    if (secs < 60) return t('nc.justNow');
    if (secs < 3600) return t('nc.minAgo', { n: Math.floor(secs / 60) });
    if (secs < 86400) return t('nc.hourAgo', { n: Math.floor(secs / 3600) });
    return formatDay(at);
}

export function createNoticeStore(storage: Storage | null = localStore(), now: () => number = Date.now) {
    let state = loadNotices(storage);
    let nextId = state.entries.reduce((m, e) => Math.max(m, e.id), 0) + 1;
    const listeners = new Set<() => void>();

    const set = (next: NoticeState) => {
        state = next;
        saveNotices(storage, state);
        for (const l of [...listeners]) l();
    };

    return {
        getState: (): NoticeState => state,
        subscribe(listener: () => void): () => void {
            listeners.add(listener);
            return () => {
                listeners.delete(listener);
            };
        },
        add(text: string, action?: NoticeAction): Notice | null {
            const trimmed = text.trim();
            if (trimmed === '') return null;
            const entry: Notice = { id: nextId++, text: trimmed, at: now(), error: isErrorText(trimmed) };
            const source = lookupShownText(text) ?? lookupShownText(trimmed);
            if (source) {
                entry.key = source.key;
                if (isObject(source.values)) entry.params = source.values;
            }
            if (action) entry.action = action;
            set({ entries: [entry, ...state.entries].slice(0, MAX_NOTICES), seen: state.seen });
            return entry;
        },
        remove(id: number): void {
            set({ entries: state.entries.filter((e) => e.id !== id), seen: state.seen });
        },
        clearAll(): void {
            set({ entries: [], seen: now() });
        },
        // The newest entry has been seen.
        markSeen(): void {
            const newest = state.entries[0];
            if (newest && newest.at > state.seen) set({ entries: state.entries, seen: newest.at });
        },
    };
}

export type NoticeStore = ReturnType<typeof createNoticeStore>;

// The page's one store.
export const notices: NoticeStore = createNoticeStore();

export function useNotices(store: NoticeStore = notices): NoticeState {
    return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}
