// What the interface preferences drive outside the page's own state: the root attributes of
// theme and accent, the UI zoom, and the small shell operations (menu icon, menu language,
// launch at login, restart, notices, system notifications).
import { transport } from '../transport';
import { shellApi } from '../api/shell';

export type Theme = 'gray' | 'light' | 'dark';

export const ACCENTS = ['zelvik', 'blue', 'amber', 'teal', 'moss', 'terracotta', 'pink', 'silver'] as const;
export type AccentId = (typeof ACCENTS)[number];
export const UI_ZOOMS = [50, 75, 80, 90, 100, 110, 125, 150, 175, 200] as const;

export interface AccentColors {
    line: string;
    fill: string;
    onFill: string;
}

// Line, fill and text-on-fill colours in the dark themes (gray, dark) and in the light theme.
// The style sheet carries the same values as variables.
export const ACCENT_PALETTE: Readonly<Record<AccentId, { dark: AccentColors; light: AccentColors }>> = {
    zelvik: {
        dark: { line: '#A38FF0', fill: '#7A62D6', onFill: '#FFFFFF' },
        light: { line: '#6A4FC2', fill: '#6A4FC2', onFill: '#FFFFFF' },
    },
    blue: {
        dark: { line: '#5AA9FF', fill: '#1A6FD1', onFill: '#FFFFFF' },
        light: { line: '#0064D2', fill: '#0064D2', onFill: '#FFFFFF' },
    },
    amber: {
        dark: { line: '#E6AC47', fill: '#E6AC47', onFill: '#231A06' },
        light: { line: '#8A5A00', fill: '#F0B446', onFill: '#231A06' },
    },
    teal: {
        dark: { line: '#4FC4B4', fill: '#1D7A6F', onFill: '#FFFFFF' },
        light: { line: '#0F6F64', fill: '#0F6F64', onFill: '#FFFFFF' },
    },
    moss: {
        dark: { line: '#9FBD74', fill: '#5A7338', onFill: '#FFFFFF' },
        light: { line: '#4D662C', fill: '#4D662C', onFill: '#FFFFFF' },
    },
    terracotta: {
        dark: { line: '#E5977A', fill: '#A9543A', onFill: '#FFFFFF' },
        light: { line: '#9C4A31', fill: '#9C4A31', onFill: '#FFFFFF' },
    },
    pink: {
        dark: { line: '#E8A3BC', fill: '#E8A3BC', onFill: '#2C121C' },
        light: { line: '#9A456A', fill: '#9A456A', onFill: '#FFFFFF' },
    },
    silver: {
        dark: { line: '#C2C6CE', fill: '#C2C6CE', onFill: '#1C1F24' },
        light: { line: '#565C66', fill: '#565C66', onFill: '#FFFFFF' },
    },
};

// The swatch colour of an accent as the picker shows it in the theme in use.
export function accentSwatch(id: string, theme: string): string {
    const accent = ACCENT_PALETTE[(ACCENTS as readonly string[]).includes(id) ? (id as AccentId) : 'zelvik'];
    return (theme === 'light' ? accent.light : accent.dark).fill;
}

export function applyAccent(id: string): void {
    const accent = (ACCENTS as readonly string[]).includes(id) ? id : 'zelvik';
    document.documentElement.setAttribute('data-accent', accent);
}

// Any value is set; the style sheet shows the gray set for those it has no variables for.
export function applyTheme(theme: string): void {
    document.documentElement.setAttribute('data-theme', theme);
}

// Inside the shell the web view zooms (serve mode has none and zooms the page); outside, the
// page's zoom style, cleared at 100.
export function applyUiZoom(percent: number): void {
    const p = (UI_ZOOMS as readonly number[]).includes(percent) ? percent : 100;
    const t = transport();
    if (t.inShell) {
        t.setZoom(p / 100).catch(() => {});
        return;
    }
    document.documentElement.style.setProperty('zoom', p === 100 ? '' : String(p / 100));
}

// Each sends a value only when it differs from the last one sent successfully; a failure
// forgets it, so the same value goes out again next time. Outside the shell they only remember.
function lastSentOperation<T>(send: (value: T) => Promise<unknown>) {
    let last: T | undefined;
    return (value: T): void => {
        if (last === value) return;
        last = value;
        if (!transport().inShell) return;
        send(value).catch(() => {
            if (last === value) last = undefined;
        });
    };
}

export const setMenuIcon = lastSentOperation<boolean>((show) => shellApi.setMenuIcon({ show }));
export const setMenuLanguage = lastSentOperation<'vi' | 'en'>((lang) => shellApi.setMenuLang({ lang }));

// Outside the shell launch at login is a value of the page, off at first.
let autostartStandIn = false;

export async function getAutostart(): Promise<boolean> {
    const t = transport();
    if (!t.inShell) return autostartStandIn;
    return (await shellApi.autostartGet()) === true;
}

// Failures reach the caller: the preferences dialog shows them.
export async function setAutostart(on: boolean): Promise<void> {
    const t = transport();
    if (!t.inShell) {
        autostartStandIn = on;
        return;
    }
    await shellApi.autostartSet({ on });
}

export async function thirdPartyNotices(): Promise<string> {
    const text = await shellApi.thirdPartyNotices();
    return typeof text === 'string' ? text : '';
}

// In serve mode the page outlives the restart: the gap that follows is the restart, not a stop.
export function restartApp(): void {
    transport().program?.restartAsked();
    shellApi.restartApp().catch(() => {});
}

export function isMacShell(): boolean {
    const t = transport();
    return t.inShell && /Mac/.test(t.platform());
}

// True when the system showed it; false when it failed or there is no shell to ask.
export async function showSystemNotification(title: string, body: string): Promise<boolean> {
    const t = transport();
    if (!t.inShell) return false;
    try {
        await shellApi.showNotification({ title, body });
        return true;
    } catch {
        return false;
    }
}

// System notifications are for a user who is looking elsewhere: none while the main window has
// the keyboard focus (the toast shows there).
export async function notifyWhenAway(title: string, body: string): Promise<boolean> {
    if (typeof document !== 'undefined' && document.hasFocus()) return false;
    return showSystemNotification(title, body);
}

