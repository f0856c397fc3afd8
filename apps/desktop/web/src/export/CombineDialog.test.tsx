import { fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import { MemoryTransport, setTransport } from '../transport';
import { CombineDialog, clampCellEdge, clampColumns, clampGap } from './CombineDialog';
import { Refusal } from '../api/refusals';

const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector(sel) as T | null;

function open(combine: (args: Record<string, unknown>) => unknown, answers: unknown[] = ['/sheets']) {
    const t = new MemoryTransport(true);
    t.handle('combine_items', combine);
    t.handle('reveal_path', () => null);
    t.dialogAnswers = [...answers];
    setTransport(t);
    const cb = { toast: vi.fn(), onClose: vi.fn() };
    render(<CombineDialog ids={[7, 8, 9]} {...cb} />);
    return { t, ...cb };
}

const sent = (t: MemoryTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const run = () => q<HTMLButtonElement>('.combine-run')!;

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('combine view', () => {
    it.each([
        [clampCellEdge, '', 1600],
        [clampCellEdge, '50', 200],
        [clampCellEdge, '9000', 4000],
        [clampCellEdge, '2500', 2500],
        [clampColumns, '0', 1],
        [clampColumns, '12', 8],
        [clampColumns, '', 2],
        [clampGap, '-5', 0],
        [clampGap, '500', 200],
    ])('%o(%j) → %d', (clamp, text, want) => {
        expect(clamp(text)).toBe(want);
    });

    it('writes the sheet with the chosen settings, says so, reveals it and closes', async () => {
        let release: (v: string) => void = () => {};
        const { t, toast, onClose } = open(() => new Promise((ok) => (release = ok)));
        expect(q('.modal-title')?.textContent).toBe(translate('combine.title', { n: 3 }));
        expect(q('.modal')?.getAttribute('style')).toContain('420px');

        fireEvent.change(q('.combine-columns')!, { target: { value: '3' } });
        fireEvent.change(q('.combine-gap')!, { target: { value: '12' } });
        fireEvent.change(q('.combine-size')!, { target: { value: '90000' } });
        fireEvent.click(q('.combine-background [data-value="black"]')!);
        fireEvent.click(q('.combine-format [data-value="png"]')!);
        fireEvent.click(run());

        await waitFor(() => expect(sent(t, 'combine_items')).toHaveLength(1));
        expect(run().disabled).toBe(true);
        expect(run().textContent).toBe(translate('combine.working'));
        expect(sent(t, 'combine_items')[0]).toMatchObject({
            ids: [7, 8, 9],
            destDir: '/sheets',
            options: { layout: 'grid', columns: 3, gap: 12, cellEdge: 4000, background: [0, 0, 0], format: 'png', quality: 90, fileName: null },
        });
        expect(q<HTMLInputElement>('.combine-size')!.value).toBe('4000');

        release('/sheets/combined.png');
        await waitFor(() => expect(onClose).toHaveBeenCalled());
        expect(toast).toHaveBeenCalledWith(translate('combine.done', { n: 3 }));
        expect(sent(t, 'reveal_path')).toEqual([expect.objectContaining({ path: '/sheets/combined.png' })]);
    });

    it('the columns field is only for the grid; the defaults are white JPEG at 1600', async () => {
        const { t } = open(() => '/sheets/x.jpg');
        fireEvent.click(q('.combine-layout [data-value="vertical"]')!);
        expect(q('.combine-columns')).toBeNull();
        fireEvent.change(q('.combine-size')!, { target: { value: '' } });
        fireEvent.blur(q('.combine-size')!);
        expect(q<HTMLInputElement>('.combine-size')!.value).toBe('1600');
        fireEvent.click(run());
        await waitFor(() => expect(sent(t, 'combine_items')).toHaveLength(1));
        expect(sent(t, 'combine_items')[0].options).toEqual({
            layout: 'vertical',
            columns: 2,
            gap: 0,
            cellEdge: 1600,
            background: [255, 255, 255],
            format: 'jpeg',
            quality: 90,
            fileName: null,
        });
    });

    it('a cancelled picker does nothing', async () => {
        const { t, onClose } = open(() => '/x', []);
        fireEvent.click(run());
        await waitFor(() => expect(t.dialogs).toHaveLength(1));
        await waitFor(() => expect(run().disabled).toBe(false));
        expect(sent(t, 'combine_items')).toHaveLength(0);
        expect(onClose).not.toHaveBeenCalled();
        expect(q('.ex-error')).toBeNull();
    });

    it.each<[unknown, string | null]>([
        [new Refusal('dest_in_source', 'export: dest-in-source'), 'ex.destInSource'],
        [new Refusal('too_large', 'combine: sheet too large'), 'combine.tooLarge'],
        // Words alone are not the refusal: the page shows them as they are.
        ['combine: sheet too large', null],
        ['no items to combine', null],
    ])('the failure %s shows its line and enables the button again', async (err, key) => {
        const { onClose } = open(() => Promise.reject(err));
        fireEvent.click(run());
        await waitFor(() => expect(q('.ex-error')?.textContent).toBe(key ? translate(key) : err));
        expect(run().disabled).toBe(false);
        expect(onClose).not.toHaveBeenCalled();
    });

    it('a picker failure shows its text', async () => {
        const { t } = open(() => '/x');
        t.dialog = () => Promise.reject('picker broke');
        fireEvent.click(run());
        await waitFor(() => expect(q('.ex-error')?.textContent).toBe('picker broke'));
        expect(run().disabled).toBe(false);
    });
});
