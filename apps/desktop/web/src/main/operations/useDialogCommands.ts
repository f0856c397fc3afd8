// The ways into the folder picker and the preferences from outside the sidebar: the folder and
// preferences commands of the shortcut registry, the application menu's "Go to Folder" and
// "Preferences", and Lock Now without a password (it shows where to set one). Only what opens
// these two dialogs; the window's other keys live elsewhere.
import { useEffect, useRef } from 'react';
import { api } from '../../api/api';
import { commandForEvent } from '../../shortcuts/registry';

export interface DialogCommandDeps {
    // Ids the add would take: the targets of the grid, quick look or viewer.
    targets(): number[];
    selected(): number[];
    openPicker(mode: 'add' | 'goto', ids: number[]): void;
    openPreferences(tab: string): void;
    // A dialog is open: the window's keys rest.
    blocked(): boolean;
}

const typingIn = (el: EventTarget | null) =>
    el instanceof HTMLElement && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));

export function useDialogCommands(deps: DialogCommandDeps): void {
    const latest = useRef(deps);
    latest.current = deps;

    useEffect(() => {
        const onKey = (e: KeyboardEvent) => {
            const d = latest.current;
            if (e.defaultPrevented || d.blocked()) return;
            const id = commandForEvent(e, 'grid', typingIn(e.target));
            if (id === 'preferences') d.openPreferences('general');
            else if (id === 'folder.goto') d.openPicker('goto', []);
            else if (id === 'folder.addTo') {
                const ids = d.targets();
                if (ids.length === 0) return;
                d.openPicker('add', ids);
            } else if (id === 'folder.addSelected') {
                const ids = d.selected();
                if (ids.length === 0) return;
                d.openPicker('add', ids);
            } else return;
            e.preventDefault();
        };
        window.addEventListener('keydown', onKey);
        const offPrefs = api.onMenuPreferences(() => latest.current.openPreferences('general'));
        const offGoto = api.onMenuGoto(() => latest.current.openPicker('goto', []));
        const offLockNone = api.onLockNone(() => latest.current.openPreferences('password'));
        return () => {
            window.removeEventListener('keydown', onKey);
            offPrefs();
            offGoto();
            offLockNone();
        };
    }, []);
}
