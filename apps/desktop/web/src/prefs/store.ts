// The stored interface preferences, as far as the page start and the lock gate apply them, and
// the shell operations those preferences drive (accent, UI zoom, menu icon, menu language).
import { transport } from '../transport';
import { PREFS_KEY } from '../i18n';

export type Theme = 'gray' | 'light' | 'dark';

export interface StartPreferences {
    theme: Theme;
    accent: string;
    lang: 'vi' | 'en';
    uiZoom: number;
    menuIcon: boolean;
}

export const ACCENTS = ['zelvik', 'blue', 'amber', 'teal', 'moss', 'terracotta', 'pink', 'silver'] as const;
export const UI_ZOOMS = [50, 75, 80, 90, 100, 110, 125, 150, 175, 200] as const;

const DEFAULTS: StartPreferences = { theme: 'gray', accent: 'zelvik', lang: 'vi', uiZoom: 100, menuIcon: true };

function storage(): Storage | null {
    try {
        return typeof localStorage === 'undefined' ? null : localStorage;
    } catch {
        return null;
    }
}

// Unreadable or missing values fall back to the defaults, field by field.
export function readStartPreferences(): StartPreferences {
    let stored: Record<string, unknown> = {};
    try {
        const raw = storage()?.getItem(PREFS_KEY);
        const parsed = raw ? JSON.parse(raw) : null;
        if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) stored = parsed;
    } catch {
        // defaults
    }
    const theme = stored.theme === 'light' || stored.theme === 'dark' || stored.theme === 'gray' ? stored.theme : 'gray';
    return {
        theme,
        accent: typeof stored.accent === 'string' ? stored.accent : DEFAULTS.accent,
        lang: stored.lang === 'en' ? 'en' : 'vi',
        uiZoom: typeof stored.uiZoom === 'number' ? stored.uiZoom : DEFAULTS.uiZoom,
        menuIcon: typeof stored.menuIcon === 'boolean' ? stored.menuIcon : DEFAULTS.menuIcon,
    };
}

export function applyAccent(id: string): void {
    const accent = (ACCENTS as readonly string[]).includes(id) ? id : 'zelvik';
    document.documentElement.setAttribute('data-accent', accent);
}

export function applyTheme(theme: Theme): void {
    document.documentElement.setAttribute('data-theme', theme);
}

export function applyUiZoom(percent: number): void {
    const p = (UI_ZOOMS as readonly number[]).includes(percent) ? percent : 100;
    transport()
        .setZoom(p / 100)
        .catch(() => {});
}

// Each sends a value only when it differs from the last one sent successfully; a failure
// forgets it, so the same value goes out again next time. Outside the shell they only remember.
function lastSentOperation<T>(cmd: string, argName: string) {
    let last: T | undefined;
    return (value: T): void => {
        if (last === value) return;
        last = value;
        const t = transport();
        if (!t.inShell) return;
        t.invoke(cmd, { [argName]: value }).catch(() => {
            if (last === value) last = undefined;
        });
    };
}

export const setMenuIcon = lastSentOperation<boolean>('set_menu_icon', 'show');
export const setMenuLanguage = lastSentOperation<'vi' | 'en'>('set_menu_lang', 'lang');
