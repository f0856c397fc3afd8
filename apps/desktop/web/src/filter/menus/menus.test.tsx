import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import type { MenuContext } from './props';
import { emptyFilterState, type FilterKind, type FilterState } from '../../model/filter';
import { FilterMenu } from '.';

type Counts = ReadonlyMap<string, number>;

// 'loading': no counts have arrived yet.
function mount(kind: FilterKind, initial: Partial<FilterState> = {}, counts: Counts | 'loading' = new Map(), ctx: MenuContext = {}) {
    const ref = { state: { ...emptyFilterState(), ...initial } };
    const patches: Partial<FilterState>[] = [];
    const close = vi.fn();
    function Harness() {
        const [s, setS] = useState(ref.state);
        ref.state = s;
        return (
            <FilterMenu
                {...ctx}
                kind={kind}
                state={s}
                counts={counts === 'loading' ? undefined : counts}
                close={close}
                patch={(p) => {
                    patches.push(p);
                    setS((was) => ({ ...was, ...p }));
                }}
            />
        );
    }
    const view = render(<Harness />);
    return { view, state: () => ref.state, patches, close };
}

const row = (key: string) => document.querySelector(`.fb-row[data-key="${key}"]`)!;
const keys = () => [...document.querySelectorAll('.fb-facet-row')].map((r) => r.getAttribute('data-key'));
const counts = (o: Record<string, number>) => new Map(Object.entries(o));

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => vi.useRealTimers());

describe('facet', () => {
    it('moves an excluded tag to the inclusions in one click and an included one back by right-click', () => {
        const { state } = mount('tags', { tagExc: ['rain'] }, counts({ sun: 3 }));
        expect(row('rain').getAttribute('data-mark')).toBe('exc');
        expect(row('rain').getAttribute('title')).toBe('rain\nClick: include · Right-click: exclude');
        fireEvent.click(row('rain'));
        expect(state()).toMatchObject({ tagInc: ['rain'], tagExc: [] });
        expect(row('rain').getAttribute('data-mark')).toBe('inc');
        fireEvent.contextMenu(row('rain'));
        expect(state()).toMatchObject({ tagInc: [], tagExc: ['rain'] });
    });

    it.each<[FilterKind, string, Record<string, number>]>([
        ['rating', '4', { '4': 2 }],
        ['shape', 'square', { square: 2 }],
        ['camera', 'X100', { X100: 2 }],
        ['lens', '35mm', { '35mm': 2 }],
        ['client', 'notes', { notes: 2 }],
    ])('right-click on a %s row changes nothing', (kind, key, c) => {
        const { patches } = mount(kind, {}, counts(c));
        expect(row(key).getAttribute('title')).not.toContain('\n');
        fireEvent.contextMenu(row(key));
        expect(patches).toEqual([]);
    });

    it('stores ratings 5 then 2 as [2, 5] and draws stars, None for 0', () => {
        const { state } = mount('rating', {}, counts({ '5': 1234, '2': 1, '0': 3 }));
        expect(keys()).toEqual(['5', '2', '0']);
        expect(row('5').querySelector('.fb-row-count')!.textContent).toBe('1,234');
        expect(row('5').querySelectorAll('.fb-star.on')).toHaveLength(5);
        expect(row('2').querySelectorAll('.fb-star.on')).toHaveLength(2);
        expect(row('0').textContent).toContain('None');
        fireEvent.click(row('5'));
        fireEvent.click(row('2'));
        expect(state().ratingInc).toEqual([2, 5]);
    });

    it('reads Loading before the counts, Nothing Found after, and searches folded text', () => {
        const { view } = mount('camera', {}, 'loading');
        expect(document.querySelector('.fb-menu')!.textContent).toBe('Loading...');
        view.unmount();
        mount('camera', {}, counts({ 'Fujifilm X100V': 2, 'Sony A7': 0 }));
        expect(keys()).toEqual(['Fujifilm X100V']);
        fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'canon' } });
        expect(document.querySelector('.fb-empty')!.textContent).toBe('Nothing Found');
    });

    it('sets the tag rule, indents folders, and writes folder ids back as numbers', () => {
        const { state, view } = mount('tags', {}, counts({ a: 1 }));
        fireEvent.click(screen.getByText('All'));
        expect(state().tagsAny).toBe(false);
        expect(screen.getByText('All').getAttribute('aria-pressed')).toBe('true');
        view.unmount();
        const vfolders = [
            { id: 1, name: 'Family', parentId: null },
            { id: 4, name: 'Kids', parentId: 1 },
        ];
        const folder = mount('folder', {}, counts({ '4': 2, '1': 1 }), { vfolders });
        expect(keys()).toEqual(['1', '4']);
        expect((row('4').querySelector('.fb-row-label') as HTMLElement).style.paddingLeft).toBe('12px');
        fireEvent.contextMenu(row('4'));
        expect(folder.state().vfExc).toEqual([4]);
    });

    it('shows the AI verdicts with dots and the reasons indented, and hands the folder to the cull dialog', () => {
        const runAiHere = vi.fn();
        const { close } = mount('ai', {}, counts({ keep: 3 }), { runAiHere });
        expect(keys()).toHaveLength(12);
        expect(row('keep').querySelector('.fb-ai-dot')!.getAttribute('data-dot')).toBe('green');
        expect(row('none').querySelector('.fb-ai-dot')!.getAttribute('data-dot')).toBeNull();
        expect((row('r:blurry').querySelector('.fb-row-label') as HTMLElement).style.paddingLeft).toBe('12px');
        fireEvent.click(screen.getByText('Run AI culling for this folder'));
        expect(close).toHaveBeenCalled();
        expect(runAiHere).toHaveBeenCalled();
    });
});

describe('colour', () => {
    it('adds a typed colour once in either case, ignores a short one, and always empties the field', () => {
        const { state } = mount('color');
        const field = screen.getByPlaceholderText('#RRGGBB') as HTMLInputElement;
        for (const text of ['#FF3B30', 'ff3b30', '#ff3b3']) {
            fireEvent.change(field, { target: { value: text } });
            fireEvent.keyDown(field, { key: 'Enter' });
            expect(field.value).toBe('');
        }
        expect(state().colors).toEqual([{ rgb: [255, 59, 48], tolerance: 20, minRatio: 0.05 }]);
        const swatch = document.querySelector('.fb-swatch[data-hex="#ff3b30"]')!;
        expect(swatch.getAttribute('title')).toBe('#ff3b30');
        expect(swatch.getAttribute('aria-pressed')).toBe('true');
        fireEvent.click(swatch);
        expect(state().colors).toEqual([]);
    });

    it('the accuracy slider shows 20 and changes nothing without a colour', () => {
        const { patches } = mount('color');
        const slider = document.querySelector('input[type="range"]') as HTMLInputElement;
        expect(slider.value).toBe('20');
        expect(document.querySelector('.fb-accuracy-value')!.textContent).toBe('20');
        fireEvent.change(slider, { target: { value: '60' } });
        expect(patches).toEqual([]);
    });
});

describe('rangeParse', () => {
    it('applies 400 ms after the last keystroke in the chosen unit, and shows the stored value again', () => {
        vi.useFakeTimers();
        const { state, patches } = mount('size');
        const unit = document.querySelector('select.fb-unit') as HTMLSelectElement;
        expect(unit.value).toBe('0');
        fireEvent.change(unit, { target: { value: '1' } });
        const min = screen.getByPlaceholderText('Min') as HTMLInputElement;
        fireEvent.change(min, { target: { value: '1' } });
        fireEvent.change(min, { target: { value: '1.5' } });
        act(() => vi.advanceTimersByTime(399));
        expect(patches).toEqual([]);
        act(() => vi.advanceTimersByTime(1));
        expect(state().size).toEqual({ min: 1572864, max: null });
        expect(min.value).toBe('1.5');
        // Same value again: nothing is written.
        fireEvent.blur(min);
        expect(patches).toHaveLength(1);
        // Back to KB: the stored bound is shown in it.
        fireEvent.change(unit, { target: { value: '0' } });
        expect(min.value).toBe('1536');
    });

    it('applies on Enter and on leaving a field; a minimum above the maximum stays as typed', () => {
        const { state } = mount('dimensions');
        const [wMin, , hMin, hMax] = [...document.querySelectorAll('.fb-range-input')] as HTMLInputElement[];
        fireEvent.change(wMin, { target: { value: '-40' } });
        fireEvent.keyDown(wMin, { key: 'Enter' });
        expect(state().width).toEqual({ min: 0, max: null });
        fireEvent.change(hMin, { target: { value: '900' } });
        fireEvent.change(hMax, { target: { value: '300' } });
        fireEvent.blur(hMax);
        expect(state().height).toEqual({ min: 900, max: 300 });
        expect(document.querySelector('[data-field="width"] .fb-unit')!.textContent).toBe('px');
    });

    it('closing the menu during the pause still applies what was typed', () => {
        vi.useFakeTimers();
        const { patches, view } = mount('iso');
        fireEvent.change(screen.getByPlaceholderText('Max'), { target: { value: '800' } });
        view.unmount();
        expect(patches).toEqual([{ iso: { min: null, max: 800 } }]);
        act(() => vi.advanceTimersByTime(1000));
        expect(patches).toHaveLength(1);
    });
});

describe('textCond', () => {
    it('opens from the stored condition and maps keywords and Yes/No', () => {
        const { state } = mount('note', { note: { op: 'notContains', value: 'rain' } });
        const field = screen.getByPlaceholderText('Keywords') as HTMLInputElement;
        expect(field.value).toBe('rain');
        expect(screen.getByText('No').closest('button')!.getAttribute('aria-checked')).toBe('true');
        fireEvent.change(field, { target: { value: 'sun ' } });
        fireEvent.keyDown(field, { key: 'Enter' });
        expect(state().note).toEqual({ op: 'notContains', value: 'sun' });
        fireEvent.change(field, { target: { value: '' } });
        fireEvent.blur(field);
        expect(state().note).toEqual({ op: 'isEmpty', value: '' });
        fireEvent.click(screen.getByText('Yes'));
        expect(state().note).toEqual({ op: 'isNotEmpty', value: '' });
        expect(screen.getByText('No').closest('button')!.getAttribute('aria-checked')).toBe('false');
        fireEvent.click(screen.getByText('Yes'));
        expect(state().note).toBeNull();
    });

    it('applies typed keywords when the menu closes, and nothing when nothing was typed', () => {
        const typed = mount('url');
        fireEvent.change(screen.getByPlaceholderText('Keywords'), { target: { value: 'dorsk' } });
        typed.view.unmount();
        expect(typed.patches).toEqual([{ url: { op: 'contains', value: 'dorsk' } }]);
        const idle = mount('comment');
        idle.view.unmount();
        expect(idle.patches).toEqual([]);
    });
});

describe('datePresets', () => {
    it('checks the current preset and clears it when clicked again', () => {
        const { state } = mount('dateAdded');
        fireEvent.click(screen.getByText('Today'));
        const today = state().dateAdded;
        expect(today.min).not.toBeNull();
        expect(screen.getByText('Today').closest('button')!.getAttribute('aria-checked')).toBe('true');
        expect((document.querySelector('.fb-date-from') as HTMLInputElement).value).not.toBe('');
        fireEvent.click(screen.getByText('Today'));
        expect(state().dateAdded).toEqual({ min: null, max: null });
        fireEvent.change(document.querySelector('.fb-date-to')!, { target: { value: '2024-03-07' } });
        expect(state().dateAdded.max).toBe(new Date(2024, 2, 8).getTime() - 1);
        expect(screen.getByText('Custom Range')).toBeTruthy();
    });
});
