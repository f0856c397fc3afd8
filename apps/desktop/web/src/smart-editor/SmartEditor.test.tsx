import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests } from '../i18n';
import { MemoryTransport, setTransport } from '../transport';
import type { SmartFolder, VirtualFolder } from '../model/locations';
import { SmartEditor, SmartEditorDialog } from './SmartEditor';
import type { SmartNode } from './smartForm';

type Handler = (args: Record<string, unknown>) => unknown;

function shell(h: { count?: Handler; albums?: Handler } = {}) {
    const t = new MemoryTransport(true);
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    t.handle('count_smart_rules', h.count ?? (() => 1234));
    t.handle('dorsk_albums', h.albums ?? (() => []));
    setTransport(t);
    const calls = (cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    return { t, calls };
}

// Rendered, with the opening requests answered.
async function open(folder: SmartFolder | null = null, vfolders: VirtualFolder[] = [], tagNames: string[] = []) {
    const cb = { onSave: vi.fn(), onClose: vi.fn() };
    render(<SmartEditor folder={folder} vfolders={vfolders} tagNames={tagNames} {...cb} />);
    await act(async () => {});
    return cb;
}

const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)!;
const all = <T extends Element = HTMLElement>(sel: string) => [...document.querySelectorAll<T>(sel)];
const choose = (el: Element, value: string) => fireEvent.change(el, { target: { value } });
const type = (el: Element, value: string) => fireEvent.change(el, { target: { value } });
const options = (sel: Element) => [...sel.querySelectorAll('option')].map((o) => o.textContent);
const countText = () => q('[data-region="smart-count"]').textContent;
const EMPTY_TREE = { kind: 'group', mode: 'all', children: [{ kind: 'group', mode: 'all', children: [], negate: false }] };

function deferred<T>() {
    let resolve!: (v: T) => void;
    const promise = new Promise<T>((r) => (resolve = r));
    return { promise, resolve };
}

beforeEach(() => resetI18nForTests());
afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
});

describe('smart-folder editor', () => {
    it('opens a new folder: focused name, the count of the untouched rules, and Create hands over "Untitled"', async () => {
        const s = shell();
        const cb = await open();
        expect(screen.getByRole('heading').textContent).toBe('Thư mục thông minh mới');
        const name = q<HTMLInputElement>('.se-name input');
        expect(document.activeElement).toBe(name);
        expect(name.maxLength).toBe(1024);
        expect(name.getAttribute('spellcheck')).toBe('false');
        await waitFor(() => expect(countText()).toBe('Tìm thấy 1,234 mục'));
        expect(s.calls('count_smart_rules')).toEqual([{ rules: EMPTY_TREE }]);
        expect(s.calls('dorsk_albums')).toEqual([{ withCodes: false }]);
        fireEvent.click(screen.getByText('Tạo'));
        expect(cb.onSave).toHaveBeenCalledWith('Chưa đặt tên', EMPTY_TREE);
        fireEvent.click(screen.getByText('Huỷ'));
        expect(cb.onClose).toHaveBeenCalledTimes(1);
    });

    it('edits a stored folder: rules it cannot show stay read-only and go back as stored', async () => {
        shell();
        const rules: SmartNode = {
            kind: 'group',
            mode: 'all',
            children: [
                {
                    kind: 'group',
                    mode: 'any',
                    negate: true,
                    children: [
                        { kind: 'rule', field: 'label', op: 'is', value: 'red' },
                        { kind: 'rule', field: 'size', op: 'gt', value: 3072 },
                    ],
                },
            ],
        };
        const cb = await open({ id: 4, name: 'Red', parentId: null, rules });
        expect(screen.getByRole('heading').textContent).toBe('Sửa quy tắc');
        expect(q<HTMLInputElement>('.se-name input').value).toBe('Red');
        expect(q<HTMLSelectElement>('.se-mode').value).toBe('any');
        expect(q<HTMLSelectElement>('.se-truth').value).toBe('false');
        expect(q('[data-kept]').textContent).toContain('label');
        const size = q('[data-field="size"]');
        expect(size.querySelector<HTMLInputElement>('.se-num')!.value).toBe('3');
        expect(size.querySelector<HTMLSelectElement>('.se-units')!.value).toBe('0');
        fireEvent.click(screen.getByText('Lưu thay đổi'));
        expect(cb.onSave).toHaveBeenCalledWith('Red', { ...rules, children: [{ ...rules.children[0] }] });

        // The kept row can be removed.
        fireEvent.click(q('[data-kept] [aria-label="Xoá quy tắc"]'));
        expect(all('[data-kept]')).toHaveLength(0);
        fireEvent.click(screen.getByText('Lưu thay đổi'));
        expect((cb.onSave.mock.calls[1][1] as { children: { children: SmartNode[] }[] }).children[0].children).toEqual([
            { kind: 'rule', field: 'size', op: 'gt', value: 3072 },
        ]);
    });

    it('builds groups and rows with their buttons; no group leaves only the add-group button', async () => {
        shell();
        const cb = await open();
        fireEvent.click(q('.se-row [aria-label="Thêm quy tắc"]'));
        const [, second] = all('.se-row');
        choose(second.querySelector('.se-field')!, 'size');
        // A new field starts on its first operator.
        expect(second.querySelector<HTMLSelectElement>('.se-op')!.value).toBe('gt');
        choose(second.querySelector('.se-units')!, '1');
        type(second.querySelector('.se-num')!, '1.5');
        fireEvent.click(q('.se-group-head [aria-label="Thêm nhóm"]'));
        expect(all('.se-group-head span:first-child').map((s) => s.textContent)).toEqual(['Khớp', 'và']);
        choose(all('.se-truth')[1], 'false');
        fireEvent.click(screen.getByText('Tạo'));
        expect(cb.onSave.mock.calls[0][1]).toEqual({
            kind: 'group',
            mode: 'all',
            children: [
                { kind: 'group', mode: 'all', children: [{ kind: 'rule', field: 'size', op: 'gt', value: 1572864 }], negate: false },
                { kind: 'group', mode: 'all', children: [], negate: true },
            ],
        });

        for (const b of all('.se-group-head [aria-label="Xoá nhóm"]').reverse()) fireEvent.click(b);
        expect(all('.se-group')).toHaveLength(0);
        const add = all('.se-groups button');
        expect(add.map((b) => b.getAttribute('title'))).toEqual(['Thêm nhóm']);
        fireEvent.click(add[0]);
        expect(all('.se-row')).toHaveLength(1);
    });

    it('draws each kind’s value editor', async () => {
        shell({
            albums: () => [
                { id: 3, title: 'Wedding', status: 'published' },
                { id: 4, title: 'Old', status: 'deleted' },
                { id: 5, title: 'Autumn', status: 'closed' },
            ],
        });
        const vfolders: VirtualFolder[] = [
            { id: 2, name: 'B', parentId: null, sortOrder: 1 },
            { id: 1, name: 'A', parentId: null, sortOrder: 1 },
            { id: 7, name: 'A1', parentId: 1, sortOrder: 0 },
        ];
        const rules: SmartNode = {
            kind: 'group',
            mode: 'all',
            children: [
                {
                    kind: 'group',
                    mode: 'all',
                    children: [
                        { kind: 'rule', field: 'folders', op: 'is', value: 7 },
                        { kind: 'rule', field: 'dorskAlbum', op: 'is', value: 99 },
                        { kind: 'rule', field: 'rating', op: 'gt', value: 3 },
                        { kind: 'rule', field: 'color', op: 'is', value: null },
                        { kind: 'rule', field: 'dateAdded', op: 'withinDays', value: 7 },
                        { kind: 'rule', field: 'width', op: 'between', value: [10, 20] },
                        { kind: 'rule', field: 'ext', op: 'is', value: 'jpg' },
                        { kind: 'rule', field: 'tags', op: 'is', value: 'x' },
                        { kind: 'rule', field: 'shape', op: 'is', value: 'square' },
                    ],
                },
            ],
        };
        const cb = await open({ id: 1, name: 'All kinds', rules }, vfolders, ['beach', 'city']);
        const row = (field: string) => q(`[data-field="${field}"]`);
        expect(options(row('folders').querySelector('.se-value')!)).toEqual(['Chọn thư viện', 'A', '\u00a0\u00a0A1', 'B']);
        expect(row('folders').querySelector<HTMLSelectElement>('.se-value')!.value).toBe('7');
        await waitFor(() => expect(options(row('dorskAlbum').querySelector('.se-value')!)).toEqual(['Chọn album…', '(album đã xoá)', 'Autumn', 'Wedding']));
        expect(options(row('rating').querySelector('.se-value')!)).toEqual(['Chọn', 'Không', '1 ★', '2 ★', '3 ★', '4 ★', '5 ★']);
        expect(options(row('shape').querySelector('.se-value')!)).toEqual(['Chọn hình dạng', 'Ngang', 'Dọc', 'Vuông', 'Toàn cảnh ngang', 'Toàn cảnh dọc']);
        expect(options(row('rating').querySelector('.se-op')!)).toEqual(['là', 'không phải', 'lớn hơn', 'nhỏ hơn']);
        expect(row('dateAdded').textContent).toContain('ngày');
        expect(row('width').textContent).toContain('~');
        expect(row('width').textContent).toContain('px');
        expect(row('ext').querySelector('input')!.placeholder).toBe('jpg, arw, mp4…');
        const tags = row('tags').querySelector('input')!;
        expect(tags.placeholder).toBe('Tag');
        expect(tags.getAttribute('spellcheck')).toBe('false');
        expect([...document.getElementById(tags.getAttribute('list')!)!.querySelectorAll('option')].map((o) => o.value)).toEqual(['beach', 'city']);

        // The colour well shows red until a colour is picked, and the row stays out meanwhile.
        const well = row('color').querySelector<HTMLInputElement>('input[type="color"]')!;
        expect(well.value).toBe('#ff0000');
        const saved = () => (cb.onSave.mock.calls.at(-1)![1] as { children: { children: { field: string; value: unknown }[] }[] }).children[0].children;
        fireEvent.click(screen.getByText('Lưu thay đổi'));
        expect(saved().map((r) => r.field)).not.toContain('color');
        choose(well, '#00ff80');
        fireEvent.click(screen.getByText('Lưu thay đổi'));
        expect(saved().find((r) => r.field === 'color')!.value).toEqual({ rgb: [0, 255, 128], tolerance: 20, minRatio: 0.05 });

        // A new operator empties the texts and keeps the unit.
        choose(row('width').querySelector('.se-op')!, 'gt');
        expect(row('width').querySelector<HTMLInputElement>('.se-num')!.value).toBe('');
    });

    it('asks for the count 300 ms after the last change and shows only the newest answer', async () => {
        vi.useFakeTimers();
        const answers: ReturnType<typeof deferred<number>>[] = [];
        const s = shell({
            count: () => {
                const d = deferred<number>();
                answers.push(d);
                return d.promise;
            },
        });
        await open();
        await act(async () => {});
        expect(answers).toHaveLength(1);
        const text = q('.se-row .se-text');
        for (const v of ['b', 'be', 'bea']) {
            type(text, v);
            await act(async () => vi.advanceTimersByTime(100));
        }
        expect(answers).toHaveLength(1);
        await act(async () => vi.advanceTimersByTime(200));
        expect(answers).toHaveLength(2);
        expect(s.calls('count_smart_rules')[1].rules).toMatchObject({ children: [{ children: [{ field: 'name', op: 'contains', value: 'bea' }] }] });

        // The opening request answers late: it is older than the newest one and is not shown.
        await act(async () => answers[0].resolve(5));
        expect(countText()).toBe('');
        await act(async () => answers[1].resolve(12345));
        expect(countText()).toBe('Tìm thấy 12,345 mục');

        // A change clears the shown count at once; a failed count shows nothing.
        type(text, 'beac');
        expect(countText()).toBe('');
    });

    it('shows no count when it fails, and only the empty album entry when albums fail', async () => {
        const s = shell({
            count: () => Promise.reject('invalid argument: unknown field x'),
            albums: () => Promise.reject('not paired'),
        });
        await open({ id: 1, name: 'x', rules: { kind: 'rule', field: 'finalChanges', op: 'is', value: 8 } });
        await waitFor(() => expect(s.calls('dorsk_albums')).toHaveLength(1));
        await act(async () => {});
        expect(countText()).toBe('');
        expect(options(q('[data-field="finalChanges"] .se-value'))).toEqual(['Chọn album…', '(album đã xoá)']);
    });

    it('the window’s dialog closes before it saves, and closes on Escape without saving', async () => {
        shell();
        const order: string[] = [];
        const save = vi.fn(async () => order.push('save'));
        const { unmount } = render(
            <SmartEditorDialog
                folder={null}
                parentId={6}
                vfolders={[]}
                tagInfos={[{ name: 'sea', count: 2 }]}
                save={save}
                onClose={() => order.push('close')}
            />,
        );
        await act(async () => {});
        type(q('.se-name input'), '  Beach  ');
        fireEvent.click(screen.getByText('Tạo'));
        expect(order).toEqual(['close', 'save']);
        expect(save).toHaveBeenCalledWith(null, 6, 'Beach', EMPTY_TREE);
        fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
        expect(order).toEqual(['close', 'save', 'close']);
        expect(save).toHaveBeenCalledTimes(1);
        unmount();
    });
});
