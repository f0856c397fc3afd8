// The main window's hold on the preferences: the record, `update`, the coalesced save and the
// effects that follow the fields the shell and the page root show.
import { useCallback, useEffect, useRef, useState } from 'react';
import { setLanguage } from '../i18n';
import { loadPreferences, savePreferences, type Preferences } from './preferences';
import { applyAccent, applyTheme, applyUiZoom, setMenuIcon, setMenuLanguage } from './store';

export const SAVE_DELAY_MS = 200;

export type PreferencesPatch = Partial<Preferences>;
export type Update = (change: PreferencesPatch | ((current: Preferences) => PreferencesPatch)) => void;

export function usePreferences(): { settings: Preferences; update: Update } {
    const [settings, setSettings] = useState<Preferences>(() => loadPreferences());
    const latest = useRef(settings);
    latest.current = settings;
    const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
    const started = useRef(false);

    const flush = useCallback(() => {
        if (pending.current === null) return;
        clearTimeout(pending.current);
        pending.current = null;
        savePreferences(latest.current);
    }, []);

    const update = useCallback<Update>((change) => {
        // Field by field; a list or record in the change replaces the old one whole.
        setSettings((current) => ({ ...current, ...(typeof change === 'function' ? change(current) : change) }));
    }, []);

    // A burst of changes (a divider being dragged) is written once, 200 ms after the last.
    useEffect(() => {
        if (!started.current) {
            started.current = true;
            return;
        }
        if (pending.current !== null) clearTimeout(pending.current);
        pending.current = setTimeout(() => {
            pending.current = null;
            savePreferences(latest.current);
        }, SAVE_DELAY_MS);
    }, [settings]);

    // A page closed within the delay would lose the last change: write it at once.
    useEffect(() => {
        window.addEventListener('pagehide', flush);
        return () => {
            window.removeEventListener('pagehide', flush);
            flush();
        };
    }, [flush]);

    useEffect(() => applyTheme(settings.theme), [settings.theme]);
    useEffect(() => applyAccent(settings.accent), [settings.accent]);
    useEffect(() => {
        const lang = settings.lang === 'en' ? 'en' : 'vi';
        setLanguage(lang);
        setMenuLanguage(lang);
    }, [settings.lang]);
    useEffect(() => applyUiZoom(settings.uiZoom), [settings.uiZoom]);
    useEffect(() => setMenuIcon(settings.menuIcon), [settings.menuIcon]);

    return { settings, update };
}
