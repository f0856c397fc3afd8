// The "filter.*" commands of the shortcut table and the filter operations they run.
import { useEffect, useRef } from 'react';
import { commandForEvent } from '../shortcuts/registry';
import { isFilterKind } from './model';
import type { FilterOps, MenuTarget } from './useFilter';

export const FILTER_MENU_COMMANDS: Readonly<Record<string, MenuTarget>> = Object.freeze({
    'filter.tags': 'tags',
    'filter.tagsPanel': 'tags',
    'filter.color': 'color',
    'filter.shape': 'shape',
    'filter.rating': 'rating',
    'filter.types': 'types',
    'filter.dateAdded': 'dateAdded',
    'filter.ai': 'ai',
    'filter.add': 'add',
});

export type FilterCommandOps = Pick<FilterOps, 'openKind' | 'clear' | 'toggleBar'>;

// Runs a "filter.*" command; false for any other id. Clearing works whether locked or not.
export function runFilterCommand(id: string, ops: FilterCommandOps): boolean {
    if (id === 'filter.clear') ops.clear();
    else if (id === 'filter.toggle') ops.toggleBar();
    else if (id in FILTER_MENU_COMMANDS) ops.openKind(FILTER_MENU_COMMANDS[id]);
    else return false;
    return true;
}

// The filter's side of the window's command table, whose group "plus" is the add-filter menu.
export function filterCommands(ops: FilterCommandOps): { openGroup(group: string): void; toggle(): void; clear(): void } {
    return {
        openGroup: (group) => {
            const menu = group === 'plus' ? 'add' : group;
            if (menu === 'add' || isFilterKind(menu)) ops.openKind(menu);
        },
        toggle: ops.toggleBar,
        clear: ops.clear,
    };
}

const isTyping = (t: EventTarget | null) =>
    t instanceof HTMLElement && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName));

// The filter's shortcuts in the gallery, while the window has no key table of its own that
// routes them through runFilterCommand.
export function useFilterKeys(ops: FilterCommandOps, enabled: boolean): void {
    const latest = useRef(ops);
    latest.current = ops;
    useEffect(() => {
        if (!enabled) return;
        const onKey = (e: KeyboardEvent) => {
            const id = commandForEvent(e, 'grid', isTyping(e.target));
            if (id && id.startsWith('filter.') && runFilterCommand(id, latest.current)) e.preventDefault();
        };
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, [enabled]);
}
