import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import { refusal } from '../api/refusalTestSupport';
import { MergeDialog, mergeFrame, mergePercent, mergeReducer, type MergeDone, type MergeState } from './MergeDialog';

const report = (over: Partial<MergeDone> = {}): MergeDone => ({
    sourceFolders: 3,
    itemsAdded: 1001,
    itemsMerged: 2,
    vfolders: 1,
    smartFolders: 0,
    tags: 4,
    errors: [],
    ...over,
});

// A shell whose pick answers `picked` and whose preview answers `preview` (a rejection for a string
// or an error).
function shell(picked: string | null, preview: unknown = { folders: 3, vfolders: 2, items: 1001 }) {
    const t = new MemoryTransport(true);
    t.dialogAnswers.push(picked);
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    t.handle('merge_library_preview', () =>
        typeof preview === 'string' || preview instanceof Error ? Promise.reject(preview) : preview,
    );
    t.handle('merge_library', () => null);
    setTransport(t);
    return t;
}

async function open() {
    const cb = { onClose: vi.fn(), onReload: vi.fn() };
    render(<MergeDialog {...cb} />);
    await act(async () => {});
    await act(async () => {});
    return cb;
}

const title = () => document.querySelector('.modal-title')?.textContent;
const click = (cls: string) => fireEvent.click(document.querySelector(`button.${cls}`)!);

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('merge state table', () => {
    const running: MergeState = { kind: 'running', done: 0, total: 10 };
    const confirm: MergeState = { kind: 'confirm', path: '/x.sqlite', preview: { folders: 1, vfolders: 0, items: 10 } };

    it('applies progress and the end only while running', () => {
        for (const s of [confirm, { kind: 'picking' } as MergeState, { kind: 'done', report: report() } as MergeState]) {
            expect(mergeReducer(s, { type: 'progress', done: 5, total: 10 })).toBe(s);
            expect(mergeReducer(s, { type: 'mergeDone', payload: report() })).toBe(s);
        }
        expect(mergeReducer(running, { type: 'progress', done: 5, total: 10 })).toEqual({ ...running, done: 5 });
        expect(mergeReducer(running, { type: 'mergeDone', payload: report({ failed: 'boom' }) })).toEqual({
            kind: 'error',
            text: 'boom',
        });
        // The merge's own refusal of this library reads by the code that comes beside its text.
        const same = report({ failed: 'invalid argument: same library', failedCode: 'same_library' });
        expect(mergeReducer(running, { type: 'mergeDone', payload: same })).toEqual({
            kind: 'error',
            key: 'merge.same',
            text: 'invalid argument: same library',
        });
        expect(mergeReducer(confirm, { type: 'start' })).toEqual(running);
    });

    it('shows "merge.same" for the same_library refusal by its code, whatever its text', () => {
        const cases: [unknown, { key?: string; text: string }][] = [
            [
                refusal('same_library', 'invalid argument: same library'),
                { key: 'merge.same', text: 'invalid argument: same library' },
            ],
            [refusal('same_library', 'same library'), { key: 'merge.same', text: 'same library' }],
            [refusal('same_library', 'reworded'), { key: 'merge.same', text: 'reworded' }],
            // The words without the code, and another code, keep their own text.
            ['invalid argument: same library', { text: 'invalid argument: same library' }],
            [refusal('not_found', 'same library'), { text: 'same library' }],
            ['io: gone', { text: 'io: gone' }],
        ];
        for (const [error, shown] of cases)
            expect(mergeReducer({ kind: 'picking' }, { type: 'failed', error })).toEqual({ kind: 'error', ...shown });
    });

    it('frames and the bar', () => {
        expect(mergeFrame(confirm)).toEqual({ titleKey: 'merge.confirmTitle', width: 440, closable: true });
        expect(mergeFrame(running)).toEqual({ titleKey: 'merge.running', width: 380, closable: false });
        expect(mergeFrame({ kind: 'done', report: report() }).width).toBe(440);
        expect(mergeFrame({ kind: 'error', text: 'x' }).titleKey).toBe('merge.title');
        expect([mergePercent(0, 0), mergePercent(5, 10), mergePercent(12, 10)]).toEqual([0, 50, 100]);
    });
});

describe('MergeDialog', () => {
    it('a cancelled pick closes without a preview', async () => {
        const t = shell(null);
        const cb = await open();
        expect(cb.onClose).toHaveBeenCalledTimes(1);
        expect(t.dialogs[0].options.title).toBe(translate('pick.kesta'));
        expect(t.calls.some((c) => c.cmd === 'merge_library_preview')).toBe(false);
    });

    it('confirms, runs with grouped numbers, ignores progress outside Running, shows 40 of 45 errors', async () => {
        const t = shell('/libs/other.sqlite');
        const cb = await open();
        expect(title()).toBe('Import library content');
        expect(screen.getByText(/1,001 items/).textContent).toContain('/libs/other.sqlite');

        click('merge-import');
        await waitFor(() => expect(t.calls.some((c) => c.cmd === 'merge_library')).toBe(true));
        expect(t.calls.find((c) => c.cmd === 'merge_library')!.args.path).toBe('/libs/other.sqlite');
        expect(title()).toBe('Importing items');
        act(() => t.emit('merge-progress', { done: 1000, total: 1001 }));
        expect(screen.getByText('Importing items 1,000 / 1,001')).toBeTruthy();
        // Escape does not close a running merge.
        fireEvent.keyDown(document, { key: 'Escape' });
        expect(cb.onClose).not.toHaveBeenCalled();

        const errors = Array.from({ length: 45 }, (_, i) => `line ${i}`);
        act(() => t.emit('merge-done', report({ errors })));
        expect(title()).toBe('Import completed');
        expect(document.querySelector('.merge-errors')!.textContent!.split('\n')).toHaveLength(40);
        act(() => t.emit('merge-progress', { done: 1, total: 1001 }));
        expect(title()).toBe('Import completed');

        click('merge-reload');
        expect(cb.onClose).toHaveBeenCalled();
        expect(cb.onReload).toHaveBeenCalled();
    });

    it('a failed preview and a failed merge end in Error', async () => {
        shell('/lib.sqlite', refusal('same_library', 'invalid argument: same library'));
        await open();
        expect(title()).toBe('Merge Library');
        expect(screen.getByText("A library can't be imported into itself")).toBeTruthy();
    });

    it('a merge-done with `failed` shows its text', async () => {
        const t = shell('/libs/new.sqlite');
        await open();
        click('merge-import');
        await act(async () => {});
        act(() => t.emit('merge-done', report({ failed: 'database schema version 8 is newer than this app supports' })));
        expect(screen.getByText('database schema version 8 is newer than this app supports')).toBeTruthy();
    });
});
