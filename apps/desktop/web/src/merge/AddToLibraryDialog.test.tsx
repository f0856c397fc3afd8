import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import { AddToLibraryDialog, addSummary, type AddReport } from './AddToLibraryDialog';
import type { OtherLibraryScope } from './otherLibraries';

const report = (over: Partial<AddReport> = {}): AddReport => ({
    itemsAdded: 1000,
    itemsMerged: 1,
    vfolders: 2,
    tags: 5,
    sourceFolders: 1,
    errors: [],
    ...over,
});

const target = { name: 'Studio B', path: '/data/libraries/Studio B/library.sqlite' };

function shell(add: () => unknown, switched: () => unknown = () => null) {
    const t = new MemoryTransport(true);
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    t.handle('add_to_other_library', add);
    t.handle('switch_library', switched);
    setTransport(t);
    return t;
}

async function open(scope: OtherLibraryScope, name: string) {
    const cb = { onClose: vi.fn(), addNotice: vi.fn() };
    render(<AddToLibraryDialog lib={target} scope={scope} name={name} {...cb} />);
    await act(async () => {});
    return cb;
}

const click = (cls: string) => fireEvent.click(document.querySelector(`button.${cls}`)!);

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('add summary', () => {
    it('by scope, with the skipped count when there are errors', () => {
        const three = report({ errors: ['a', 'b', 'c'] });
        expect(addSummary(translate, 'items', '2', 'B', report())).toBe('Added 1,001 item(s) to “B”.');
        expect(addSummary(translate, 'vFolder', 'Weddings', 'B', three)).toBe(
            'Added “Weddings” to “B”: 1,001 items, 2 folders. 3 entries skipped.',
        );
        expect(addSummary(translate, 'tagGroups', 'Brides', 'B', report())).toBe('Added “Brides” to “B”: 5 new tags.');
    });
});

describe('AddToLibraryDialog', () => {
    it('asks, runs without lib, shows 20 of 25 errors and notices the summary', async () => {
        let finish: (r: AddReport) => void = () => {};
        const t = shell(() => new Promise((resolve) => (finish = resolve)));
        const cb = await open({ kind: 'items', ids: [4, 5] }, '2');
        expect(document.querySelector('.modal-title')!.textContent).toBe('Add to “Studio B”');
        expect(screen.getByText('Add 2 selected item(s) to the library “Studio B”?')).toBeTruthy();

        click('ol-add');
        await act(async () => {});
        expect(t.calls.find((c) => c.cmd === 'add_to_other_library')!.args).toEqual({
            target: target.path,
            scope: { kind: 'items', ids: [4, 5] },
        });
        expect(screen.getByText('Adding…')).toBeTruthy();
        expect((document.querySelector('button.ol-cancel') as HTMLButtonElement).disabled).toBe(true);
        fireEvent.keyDown(document, { key: 'Escape' });
        expect(cb.onClose).not.toHaveBeenCalled();

        const errors = Array.from({ length: 25 }, (_, i) => `skip ${i}`);
        await act(async () => finish(report({ errors })));
        const line = 'Added 1,001 item(s) to “Studio B”. 25 entries skipped.';
        expect(screen.getByText(line)).toBeTruthy();
        expect(cb.addNotice).toHaveBeenCalledWith(line);
        expect(document.querySelector('.ol-errors')!.textContent!.split('\n')).toHaveLength(20);
    });

    it('a failure says so; a failed switch adds "libmenu.switchErr"', async () => {
        shell(() => Promise.reject('library not found'));
        let cb = await open({ kind: 'tagGroups', ids: [7] }, 'Brides');
        click('ol-add');
        await act(async () => {});
        expect(cb.addNotice).toHaveBeenCalledWith('Could not add to “Studio B”: library not found');
        expect(screen.getByText('Could not add to “Studio B”: library not found')).toBeTruthy();
        cleanup();

        shell(
            () => report(),
            () => Promise.reject('locked'),
        );
        cb = await open({ kind: 'vFolder', id: 3 }, 'Weddings');
        click('ol-add');
        await act(async () => {});
        click('ol-open');
        await act(async () => {});
        expect(cb.onClose).toHaveBeenCalled();
        expect(cb.addNotice).toHaveBeenLastCalledWith('Could not switch library: locked');
    });
});
