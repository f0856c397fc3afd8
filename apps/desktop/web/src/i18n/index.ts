// The translation engine: two dictionaries with the same keys, lookup in the current language,
// then English, then the key itself; named placeholders; the English singular repair; and a
// table of produced texts so that stored texts (notifications) can be translated again.
import { useCallback, useSyncExternalStore } from 'react';
import en from './en.json';
import vi from './vi.json';

export type Lang = 'vi' | 'en';
export type Values = Record<string, unknown>;

export const dictionaries: Record<Lang, Record<string, string>> = { en, vi };

export const PREFS_KEY = 'zelvik-kesta.ui.v1';
export const SHOWN_TEXT_LIMIT = 500;

let lang: Lang = 'vi';
const listeners = new Set<() => void>();
const shown = new Map<string, { key: string; values?: Values }>();

// "1 photos" → "1 photo", "1 selected items" → "1 selected item", "1 entries" → "1 entry";
// "11 photos", "2.1 photos", "0,1 files" and "1 item(s)" are left alone.
const SINGULAR =
    /(^|[^\d.,])1 ((?:marked|new|selected|more|similar|identical|zoom) )?(photo|file|item|Item|tag|Tag|pick|version|folder|note|error|burst|viewer|video|star|day|region|album|selection|font|bookmark|card|entries|entry)s?\b/g;

export function singularRepair(text: string): string {
    return text.replace(SINGULAR, (_m, pre: string, adj: string | undefined, noun: string) => {
        return `${pre}1 ${adj ?? ''}${noun === 'entries' ? 'entry' : noun}`;
    });
}

// Fills each {name} that `values` holds once; the inserted texts are not scanned again.
export function fillPlaceholders(text: string, values?: Values): string {
    if (!values) return text;
    return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
        Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
    );
}

export function translate(key: string, values?: Values): string {
    const own = dictionaries[lang][key];
    let text: string;
    let fromOwn = true;
    if (own !== undefined) {
        text = own;
    } else {
        fromOwn = false;
        text = dictionaries.en[key] ?? key;
    }
    text = fillPlaceholders(text, values);
    if (lang === 'en' || !fromOwn) text = singularRepair(text);
    if (!shown.has(text)) {
        if (shown.size >= SHOWN_TEXT_LIMIT) {
            const oldest = shown.keys().next().value as string;
            shown.delete(oldest);
        }
        shown.set(text, { key, values });
    }
    return text;
}

export function lookupShownText(text: string): { key: string; values?: Values } | undefined {
    return shown.get(text);
}

export function currentLanguage(): Lang {
    return lang;
}

function applyToDocument() {
    if (typeof document !== 'undefined') document.documentElement.lang = lang;
}

export function setLanguage(next: Lang): void {
    if (next === lang) return;
    lang = next;
    applyToDocument();
    for (const l of [...listeners]) l();
}

export function subscribeLanguage(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
        listeners.delete(listener);
    };
}

// The stored interface language: "en" only when the stored preferences say exactly "en".
export function storedLanguage(storage: Storage | null = safeLocalStorage()): Lang {
    try {
        const raw = storage?.getItem(PREFS_KEY);
        if (!raw) return 'vi';
        const prefs = JSON.parse(raw) as { lang?: unknown } | null;
        return prefs && typeof prefs === 'object' && prefs.lang === 'en' ? 'en' : 'vi';
    } catch {
        return 'vi';
    }
}

export function initLanguage(storage: Storage | null = safeLocalStorage()): Lang {
    lang = storedLanguage(storage);
    applyToDocument();
    return lang;
}

function safeLocalStorage(): Storage | null {
    try {
        return typeof localStorage === 'undefined' ? null : localStorage;
    } catch {
        return null;
    }
}

// Views re-render, and so translate again, after every language change.
export function useLang(): Lang {
    return useSyncExternalStore(subscribeLanguage, currentLanguage, currentLanguage);
}

export function useT(): (key: string, values?: Values) => string {
    const l = useLang();
    // A new function per language, so memoised children see the change too.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    return useCallback((key: string, values?: Values) => translate(key, values), [l]);
}

// For tests: back to the page-load state.
export function resetI18nForTests(): void {
    lang = 'vi';
    listeners.clear();
    shown.clear();
}
