// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { PageMenu } from '../transport';
import { navKey, stepEntry, type NavState } from './menuNav';
import { tabMenus } from './tabMenus';

describe('menu bar keys', () => {
    // Three menus: [entry, separator, disabled, entry], [one entry], [entry, entry].
    const choosable = [[true, false, false, true], [true], [true, true]];
    const at = (title: number, open = false, item: number | null = null): NavState => ({ title, open, item });

    it('move over what cannot be chosen, round the ends, and between menus', () => {
        const cases: [string, NavState, string, NavState, string][] = [
            ['down skips separator and disabled', at(0, true, 0), 'ArrowDown', at(0, true, 3), 'move'],
            ['down wraps', at(0, true, 3), 'ArrowDown', at(0, true, 0), 'move'],
            ['up wraps', at(0, true, 0), 'ArrowUp', at(0, true, 3), 'move'],
            ['one entry stays', at(1, true, 0), 'ArrowDown', at(1, true, 0), 'move'],
            ['up on a title opens on the last', at(2), 'ArrowUp', at(2, true, 1), 'move'],
            ['right from the last menu opens the first', at(2, true, 1), 'ArrowRight', at(0, true, 0), 'move'],
            ['left on the first title wraps, closed', at(0), 'ArrowLeft', at(2), 'move'],
            ['End on a title', at(0), 'End', at(2), 'move'],
            ['End in a menu', at(0, true, 0), 'End', at(0, true, 3), 'move'],
            ['Enter chooses', at(0, true, 3), 'Enter', at(0), 'choose'],
            ['Enter with no entry yet takes the first', at(0, true, null), 'Enter', at(0, true, 0), 'move'],
            ['Escape closes to the title', at(1, true, 0), 'Escape', at(1), 'move'],
            ['Escape on a title leaves', at(1), 'Escape', at(1), 'leave'],
            ['Tab leaves', at(2, true, 1), 'Tab', at(2), 'leave'],
            ['a letter is the page’s', at(0), 'a', at(0), 'pass'],
        ];
        for (const [what, from, key, to, kind] of cases) {
            const r = navKey(from, key, choosable);
            expect(r.state, what).toEqual(to);
            expect(r.action.kind, what).toBe(kind);
        }
        expect(navKey(at(0, true, 3), ' ', choosable).action).toEqual({ kind: 'choose', item: 3 });
        expect(stepEntry([false, false], null, 1)).toBeNull();
    });
});

describe('what a tab draws of the menu bar', () => {
    const entry = (role: string, id = '') => ({ role, id, vi: id || role, en: id || role, accel: '' });

    it('drops the window’s own entries, the separators they leave, and a menu left empty', () => {
        const menus: PageMenu[] = [
            { vi: 'Tệp', en: 'File', entries: [entry('custom', 'ingest_open'), entry('separator'), entry('closeWindow')] },
            { vi: 'Cửa sổ', en: 'Window', entries: [entry('minimize'), entry('zoom'), entry('separator'), entry('closeWindow')] },
        ];
        expect(tabMenus(menus)).toEqual([{ vi: 'Tệp', en: 'File', entries: [entry('custom', 'ingest_open')] }]);
        // A Window menu that carries an entry the page can hand on is drawn, with that entry only.
        const withPins = [{ ...menus[1], entries: [entry('custom', 'window_pins'), ...menus[1].entries] }];
        expect(tabMenus(withPins).map((m) => m.entries.map((e) => e.id))).toEqual([['window_pins']]);
    });
});
