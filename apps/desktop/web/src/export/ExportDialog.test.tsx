import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import { DEFAULT_WATERMARK, type Preferences } from '../prefs/preferences';
import type { PreferencesPatch } from '../prefs/usePreferences';
import { MemoryTransport, setTransport } from '../transport';
import { ExportDialog } from './ExportDialog';
import type { ExportMode } from './exportOptions';
import { Refusal } from '../api/refusals';

type Prefs = Pick<Preferences, 'exportForm' | 'watermarks'>;

const basePrefs = (): Prefs => ({
    exportForm: { format: 'jpeg', quality: 90, maxEdge: 2560, keepMetadata: true, stripGps: false, watermark: null },
    watermarks: [{ ...DEFAULT_WATERMARK, color: [255, 255, 255] }],
});

interface Shell {
    t: MemoryTransport;
    prefs: { current: Prefs };
    onClose: ReturnType<typeof vi.fn>;
}

// The dialog over a memory shell whose preferences live in a state, as in the window.
function open(mode: ExportMode, ids: number[], opts: { prefs?: Prefs; conflicts?: unknown; title?: string } = {}): Shell {
    const t = new MemoryTransport(true);
    t.handle('export_conflicts', () =>
        opts.conflicts instanceof Refusal
            ? Promise.reject(opts.conflicts)
            : opts.conflicts instanceof Error
              ? Promise.reject(opts.conflicts.message)
              : (opts.conflicts ?? { count: 0, names: [] }),
    );
    t.handle('export_items', () => null);
    t.handle('item_detail', (a) => ({ item: { name: `p${a.id}.jpg` } }));
    t.dialogAnswers = ['/out'];
    setTransport(t);
    const prefs = { current: opts.prefs ?? basePrefs() };
    const onClose = vi.fn();
    function Host() {
        const [p, setP] = useState(prefs.current);
        prefs.current = p;
        const update = (c: PreferencesPatch | ((cur: Preferences) => PreferencesPatch)) =>
            setP((cur) => ({ ...cur, ...(typeof c === 'function' ? c(cur as Preferences) : c) }) as Prefs);
        return <ExportDialog ids={ids} mode={mode} title={opts.title} prefs={p} update={update} onClose={onClose} />;
    }
    render(<Host />);
    return { t, prefs, onClose };
}

const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector(sel) as T | null;
const calls = (t: MemoryTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const phase = () => q('.ex-dialog')?.getAttribute('data-phase');

async function chooseDest() {
    fireEvent.click(q('.ex-choose')!);
    await waitFor(() => expect(q('.ex-folder')?.textContent).toBe('/out'));
}

async function exportNow(t: MemoryTransport) {
    await chooseDest();
    fireEvent.click(q('.ex-export')!);
    await waitFor(() => expect(calls(t, 'export_conflicts')).toHaveLength(1));
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('exportOptions: the export dialog', () => {
    it('mode "computer": copies as-is, starts at once without clashes, follows progress and reads the errors', async () => {
        const prefs = basePrefs();
        prefs.exportForm = { ...prefs.exportForm, format: 'png', maxEdge: 300, watermark: 'zelvik' };
        const { t, onClose } = open('computer', [4, 5, 6], { prefs });
        expect(q('.modal-title')?.textContent).toBe('Export to Computer');
        expect(q('.modal')?.getAttribute('style')).toContain('420px');
        expect(screen.getByText('3 item(s)')).toBeTruthy();
        expect(q('.ex-grid')).toBeNull();
        expect(q<HTMLButtonElement>('.ex-export')!.disabled).toBe(true);

        await exportNow(t);
        await waitFor(() => expect(calls(t, 'export_items')).toHaveLength(1));
        const sent = calls(t, 'export_items')[0];
        expect(sent).toMatchObject({ ids: [4, 5, 6], destDir: '/out', rename: null, onConflict: 'keepBoth' });
        expect(sent.options).toMatchObject({ format: 'original', size: null, watermark: null, quality: 100 });
        expect(calls(t, 'export_conflicts')[0].options).toEqual(sent.options);
        expect(phase()).toBe('running');

        // A running export stays open.
        fireEvent.keyDown(document, { key: 'Escape' });
        fireEvent.mouseDown(q('.modal-backdrop')!);
        expect(onClose).not.toHaveBeenCalled();

        act(() => t.emit('export-progress', { done: 1, total: 3 }));
        await waitFor(() => expect(screen.getByText('Exporting 1 / 3…')).toBeTruthy());
        expect(q('.progress-fill')?.getAttribute('style')).toContain('33%');

        // The kind beside each text decides the words; a text that only reads like a file error stays.
        act(() =>
            t.emit('export-done', {
                written: 1200,
                skipped: 2,
                errors: ['a.jpg: corrupt: x', 'c.jpg: io: gone', 'b.jpg: corrupt: weird'],
                fileErrors: [{ name: 'a.jpg', errorKind: 'corrupt' }, { name: 'c.jpg', errorKind: 'io' }, null],
            }),
        );
        await waitFor(() => expect(phase()).toBe('done'));
        expect(screen.getByText('1,200 item(s) exported, 3 failed.')).toBeTruthy();
        expect(screen.getByText('2 item(s) skipped (file already exists).')).toBeTruthy();
        expect([...document.querySelectorAll('.ex-errors li')].map((li) => li.textContent)).toEqual([
            `a.jpg : ${translate('ferr.corrupt')}`,
            `c.jpg : ${translate('ferr.io')}`,
            'b.jpg: corrupt: weird',
        ]);
        expect(document.activeElement).toBe(q('.ex-ok'));
        fireEvent.keyDown(document, { key: 'Escape' });
        expect(onClose).not.toHaveBeenCalled();
        fireEvent.click(q('.ex-ok')!);
        expect(onClose).toHaveBeenCalledTimes(1);
    });

    it('the done phase shows at most 40 errors and no skipped line for 0', async () => {
        const { t } = open('computer', [1]);
        await exportNow(t);
        await waitFor(() => expect(phase()).toBe('running'));
        act(() => t.emit('export-done', { written: 0, skipped: 0, errors: Array.from({ length: 45 }, (_, i) => `e${i}`) }));
        await waitFor(() => expect(document.querySelectorAll('.ex-errors li')).toHaveLength(40));
        expect(q('.ex-skipped')).toBeNull();
    });

    it('mode "format": stores the form, sends the size rule, the clamped pixels and the rename', async () => {
        const { t, prefs } = open('format', [1, 2, 3, 4], { title: 'Export “Trip”' });
        expect(q('.modal-title')?.textContent).toBe('Export “Trip”');
        expect(q('.modal')?.getAttribute('style')).toContain('500px');

        fireEvent.click(q('[data-format="webp"]')!);
        expect(q('.ex-quality')).toBeNull();
        fireEvent.change(q('.ex-size-mode')!, { target: { value: 'maxWidth' } });
        for (const [typed, shown] of [
            ['abc', '16'],
            ['50000', '20000'],
            ['', '16'],
            ['1200', '1200'],
        ]) {
            fireEvent.change(q('.ex-edge')!, { target: { value: typed } });
            fireEvent.blur(q('.ex-edge')!);
            expect(q<HTMLInputElement>('.ex-edge')!.value).toBe(shown);
        }

        fireEvent.click(q('.ex-name-rename')!);
        await waitFor(() => expect(calls(t, 'item_detail').map((a) => a.id)).toEqual([1, 2, 3]));
        expect(q<HTMLInputElement>('.ex-pattern')!.placeholder).toBe(translate('tags.format'));
        fireEvent.click(q('[data-token="$O"]')!);
        fireEvent.change(q('.ex-pattern')!, { target: { value: q<HTMLInputElement>('.ex-pattern')!.value + '_' } });
        fireEvent.click(q('[data-token="%NN"]')!);
        fireEvent.change(q('.ex-start')!, { target: { value: '-3' } });
        await waitFor(() =>
            expect([...document.querySelectorAll('.ex-preview li')].map((li) => li.textContent)).toEqual(['p1_00', 'p2_01', 'p3_02', '…']),
        );
        // Switching renaming off and on again reads the names no second time.
        fireEvent.click(q('.ex-name-original')!);
        fireEvent.click(q('.ex-name-rename')!);

        await exportNow(t);
        await waitFor(() => expect(calls(t, 'export_items')).toHaveLength(1));
        expect(calls(t, 'item_detail')).toHaveLength(3);
        const sent = calls(t, 'export_items')[0];
        expect(sent.options).toMatchObject({ format: 'webp', maxEdge: null, size: { mode: 'maxWidth', px: 1200 }, watermark: null });
        expect(sent.rename).toEqual({ pattern: '$O_%NN', start: 0 });
        expect(prefs.current.exportForm).toMatchObject({ format: 'webp', maxEdge: 1200, sizeMode: 'maxWidth' });
    });

    it('a pattern of spaces sends no rename and shows no preview; "original" size sends no size rule', async () => {
        const { t } = open('format', [1]);
        fireEvent.change(q('.ex-size-mode')!, { target: { value: '' } });
        expect(q('.ex-edge')).toBeNull();
        fireEvent.click(q('.ex-name-rename')!);
        expect(q<HTMLInputElement>('.ex-pattern')!.placeholder).toBe(translate('ex.newFileName'));
        fireEvent.change(q('.ex-pattern')!, { target: { value: '   ' } });
        await act(async () => {});
        expect(q('.ex-preview')).toBeNull();
        await exportNow(t);
        await waitFor(() => expect(calls(t, 'export_items')).toHaveLength(1));
        expect(calls(t, 'export_items')[0].rename).toBeNull();
        expect((calls(t, 'export_items')[0].options as { size: unknown }).size).toBeNull();
    });

    it('clashes: the names with "…", Keep both focused, Cancel back to the form, Skip starts with "skip"', async () => {
        const names = Array.from({ length: 20 }, (_, i) => `n${i}.jpg`);
        const { t } = open('computer', [1, 2], { conflicts: { count: 25, names } });
        await exportNow(t);
        await waitFor(() => expect(phase()).toBe('conflict'));
        expect(q('.modal-title')?.textContent).toBe('File already exists');
        expect(screen.getByText('25 file(s) with the same name already exist in this folder.')).toBeTruthy();
        expect(document.querySelectorAll('.ex-names li')).toHaveLength(21);
        expect(q('.ex-names li:last-child')?.textContent).toBe('…');
        expect(document.activeElement).toBe(q('.ex-keep-both'));
        expect(calls(t, 'export_items')).toHaveLength(0);

        fireEvent.click(q('.ex-cancel')!);
        expect(phase()).toBe('form');
        fireEvent.click(q('.ex-export')!);
        await waitFor(() => expect(phase()).toBe('conflict'));
        fireEvent.click(q('.ex-skip')!);
        await waitFor(() => expect(calls(t, 'export_items')).toHaveLength(1));
        expect(calls(t, 'export_items')[0].onConflict).toBe('skip');
    });

    it('failures stay in the form with the error line', async () => {
        const { t } = open('computer', [1], { conflicts: new Refusal('dest_in_source', 'dest-in-source') });
        await exportNow(t);
        await waitFor(() => expect(q('.ex-error')?.textContent).toBe(translate('ex.destInSource')));
        expect(phase()).toBe('form');

        t.handle('export_conflicts', () => ({ count: 0, names: [] }));
        t.handle('export_items', () => Promise.reject('destination folder does not exist'));
        fireEvent.click(q('.ex-export')!);
        await waitFor(() => expect(q('.ex-error')?.textContent).toBe('destination folder does not exist'));
        expect(phase()).toBe('form');
    });

    it('the folder picker failure shows its text', async () => {
        const { t } = open('computer', [1]);
        t.dialog = () => Promise.reject('no dialogs here');
        fireEvent.click(q('.ex-choose')!);
        await waitFor(() => expect(q('.ex-error')?.textContent).toBe('no dialogs here'));
        expect(q<HTMLButtonElement>('.ex-export')!.disabled).toBe(true);
    });

    it('watermark presets: new, logo, text, delete, each stored at once, and the record sent', async () => {
        const { t, prefs } = open('format', [1]);
        expect(q<HTMLButtonElement>('.ex-wm-edit')!.disabled).toBe(true);
        fireEvent.click(q('.ex-wm-new')!);
        const made = prefs.current.watermarks[1];
        expect(made).toMatchObject({ name: 'Preset 2', text: '', pos: 'bottomRight' });
        expect(made.id).toMatch(/^wm-\d+$/);
        expect(q<HTMLSelectElement>('.ex-wm-choice')!.value).toBe(made.id);
        expect(q('.ex-wm-editor')).not.toBeNull();
        expect(q('.ex-wm-edit')?.textContent).toBe('Done');

        fireEvent.change(q('.ex-wm-text')!, { target: { value: 'Studio' } });
        fireEvent.change(q('.ex-wm-margin')!, { target: { value: '2.5' } });
        expect(q('.ex-margin-value')?.textContent).toBe('2,5%');
        fireEvent.change(q('.ex-wm-color')!, { target: { value: '#ff8000' } });
        expect(prefs.current.watermarks[1]).toMatchObject({ text: 'Studio', margin: 0.025, color: [255, 128, 0] });

        t.dialogAnswers = ['/logos/mark.png'];
        fireEvent.click(q('.ex-kind-logo')!);
        await waitFor(() => expect(prefs.current.watermarks[1].image).toBe('/logos/mark.png'));
        expect(prefs.current.watermarks[1]).toMatchObject({ scale: 0.12, margin: 0.025, opacity: 0.6 });
        expect(t.dialogs.at(-1)?.options).toMatchObject({ directory: false, filters: [{ name: 'PNG', extensions: ['png'] }] });
        expect(q('.ex-logo-hint')).not.toBeNull();
        expect(q('.ex-wm-color')).toBeNull();

        t.dialogAnswers = ['/out'];
        await exportNow(t);
        await waitFor(() => expect(calls(t, 'export_items')).toHaveLength(1));
        expect((calls(t, 'export_items')[0].options as { watermark: unknown }).watermark).toEqual({
            text: null,
            image: '/logos/mark.png',
            pos: 'bottomRight',
            opacity: 0.6,
            scale: 0.12,
            margin: 0.025,
            color: [255, 128, 0],
        });
    });

    it('deleting a preset clears the choice and closes the editor; "Text" drops the logo', async () => {
        const prefs = basePrefs();
        prefs.watermarks = [{ ...prefs.watermarks[0], image: '/l.png' }];
        prefs.exportForm = { ...prefs.exportForm, watermark: 'zelvik' };
        const { prefs: held } = open('format', [1], { prefs });
        fireEvent.click(q('.ex-wm-edit')!);
        fireEvent.click(q('.ex-kind-text')!);
        expect(held.current.watermarks[0].image).toBeNull();
        fireEvent.click(q('.ex-wm-delete')!);
        expect(held.current.watermarks).toEqual([]);
        expect(q<HTMLSelectElement>('.ex-wm-choice')!.value).toBe('');
        expect(q('.ex-wm-editor')).toBeNull();
    });
});
