import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { FolderPicker, pickerEntries } from './FolderPicker';
import type { SourceFolder, VirtualFolder } from './locations';

const VF: VirtualFolder[] = [
    { id: 5, parentId: null, name: 'Thời trang', sortOrder: 2, itemCount: 1200 },
    { id: 2, parentId: null, name: 'Ảnh cưới', sortOrder: 1, itemCount: 3 },
    { id: 9, parentId: 2, name: 'Lan & Minh', sortOrder: 0, itemCount: 1 },
    { id: 7, parentId: 2, name: 'Album', sortOrder: 0, itemCount: 0 },
];
const SOURCES: SourceFolder[] = [
    { id: 1, name: 'Studio A', online: true, itemCount: 4 },
    { id: 3, name: 'Card B', online: false, itemCount: 2 },
];

const shown = (list: ReturnType<typeof pickerEntries>) =>
    list.map((e) => (e.kind === 'create' ? `+${e.name}` : e.kind === 'vfolder' ? `${e.depth}:${e.path}` : `src:${e.folder.name}`));

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});

describe('picker entries', () => {
    it('lists the tree depth first by sort order, then id', () => {
        expect(shown(pickerEntries('add', '', VF, SOURCES))).toEqual([
            '0:Ảnh cưới',
            '1:Ảnh cưới / Album',
            '1:Ảnh cưới / Lan & Minh',
            '0:Thời trang',
        ]);
    });

    it.each([
        ['add', 'anh cuoi', ['0:Ảnh cưới', '1:Ảnh cưới / Album', '1:Ảnh cưới / Lan & Minh']],
        ['add', ' ANH CUOI ', ['0:Ảnh cưới', '1:Ảnh cưới / Album', '1:Ảnh cưới / Lan & Minh']],
        ['add', 'cuoi / al', ['1:Ảnh cưới / Album', '+cuoi / al']],
        ['add', 'Tiệc', ['+Tiệc']],
        ['goto', 'card', ['src:Card B']],
        ['goto', 'zz', []],
    ] as const)('%s "%s"', (mode, text, want) => {
        expect(shown(pickerEntries(mode, text, VF, SOURCES))).toEqual(want);
    });
});

describe('FolderPicker', () => {
    function open(mode: 'add' | 'goto') {
        const log: string[] = [];
        render(
            <FolderPicker
                mode={mode}
                vfolders={VF}
                folders={SOURCES}
                count={3}
                onPickVFolder={(f) => log.push(`vf ${f.id}`)}
                onPickFolder={(f) => log.push(`src ${f.id}`)}
                onCreate={(name) => log.push(`create ${name}`)}
                onClose={() => log.push('close')}
            />,
        );
        return log;
    }
    const input = () => document.querySelector('input.fp-search') as HTMLInputElement;

    it('keys move the highlight, typing resets it, Enter closes first and then takes', () => {
        const log = open('add');
        expect(screen.getByText('Add 3 item(s) to Folders')).toBeTruthy();
        expect(document.activeElement).toBe(input());
        fireEvent.keyDown(input(), { key: 'ArrowDown' });
        fireEvent.keyDown(input(), { key: 'ArrowDown' });
        fireEvent.keyDown(input(), { key: 'ArrowUp' });
        expect(document.querySelector('[data-active="true"]')!.textContent).toContain('Album');
        fireEvent.change(input(), { target: { value: 'Tiệc' } });
        expect(document.querySelector('[data-active="true"]')!.textContent).toBe('Create “Tiệc”');
        fireEvent.keyDown(input(), { key: 'Enter' });
        expect(log).toEqual(['close', 'create Tiệc']);
    });

    it('goto lists source folders after the folders, offline ones dimmed, and says when nothing matches', () => {
        const log = open('goto');
        expect(input().placeholder).toBe('Search folders');
        const card = screen.getByText('Card B').closest('li')!;
        expect(card.className).toContain('offline');
        fireEvent.click(card);
        expect(log).toEqual(['close', 'src 3']);
        fireEvent.change(input(), { target: { value: 'zz' } });
        expect(screen.getByText('No matching folders.')).toBeTruthy();
    });
});
