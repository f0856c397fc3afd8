import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { AnnotationLayer, type AnnoComment } from './AnnotationLayer';
import { placeBox } from './testSupport';

// A 200 × 100 picture at the page's origin.
const W = 200;
const H = 100;

let transport: MemoryTransport;
let stored: AnnoComment[];

function shell() {
    transport = new MemoryTransport(true);
    transport.handle('list_comments', () => stored.map((c) => ({ ...c, createdMs: 1 })));
    transport.handle('add_comment', () => null);
    transport.handle('update_comment', () => null);
    transport.handle('delete_comment', () => null);
    setTransport(transport);
}

const hintCtrl = (text: string) => text.replace(/⌘/g, 'Ctrl+').replace(/⏎/g, 'Enter');

interface Callbacks {
    onCount: (n: number) => void;
    onError: (text: string) => void;
}

const layerOver = (active: boolean, cb: Callbacks) => (
    <AnnotationLayer itemId={5} width={W} height={H} offsetX={0} offsetY={0} active={active} hint={hintCtrl} {...cb} />
);

// A call as the transport saw it; the comments' commands take no library key.
const sent = (cmd: string, args: Record<string, unknown>) => ({ cmd, args });

async function mount(active = true) {
    const cb = { onCount: vi.fn(), onError: vi.fn() };
    const view = render(layerOver(active, cb));
    await settle();
    const layer = document.querySelector('.an-layer');
    if (layer) placeBox(layer, 0, 0, W, H);
    return { ...cb, view };
}

const settle = () => act(async () => {});
const changes = () => transport.calls.filter((c) => c.cmd !== 'list_comments' && c.cmd !== 'list_libraries');
const loads = () => transport.calls.filter((c) => c.cmd === 'list_comments').length;
const layer = () => document.querySelector('.an-layer') as HTMLElement;
const rectEl = (id: number) => document.querySelector(`[data-anno-id="${id}"]`) as HTMLElement;
const field = () => document.querySelector('.an-editor textarea') as HTMLTextAreaElement | null;

async function drag(from: Element, x0: number, y0: number, x1: number, y1: number) {
    fireEvent.pointerDown(from, { button: 0, clientX: x0, clientY: y0 });
    fireEvent.pointerMove(window, { clientX: x1, clientY: y1 });
    fireEvent.pointerUp(window, { clientX: x1, clientY: y1 });
    await settle();
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    stored = [
        { id: 1, text: 'veil', rect: [0.1, 0.1, 0.2, 0.2] },
        { id: 2, text: 'general note', rect: null },
    ];
    shell();
});
afterEach(() => setTransport(null));

describe('loading', () => {
    it('counts every comment but draws only those with a region, also when inactive', async () => {
        const inactive = await mount(false);
        expect(inactive.onCount).toHaveBeenLastCalledWith(2);
        expect(layer()).toBeNull();
        inactive.view.unmount();
        await mount(true);
        expect(document.querySelectorAll('.an-rect')).toHaveLength(1);
    });

    it('counts a failed load as none', async () => {
        transport.handle('list_comments', () => Promise.reject('locked'));
        const { onCount } = await mount();
        expect(onCount).toHaveBeenLastCalledWith(0);
        expect(document.querySelectorAll('.an-rect')).toHaveLength(0);
    });
});

describe('new rectangles', () => {
    it('drops a 5-px drag on empty picture', async () => {
        await mount();
        await drag(layer(), 100, 50, 105, 55);
        expect(field()).toBeNull();
        expect(changes()).toEqual([]);
    });

    it('opens the editor after a 10-px drag and adds the clamped rectangle on Enter', async () => {
        await mount();
        await drag(layer(), 190, 90, 230, 120);
        expect(field()!.value).toBe('');
        expect(field()!.placeholder).toBe('Write a note…');
        expect(screen.getByText('Enter save · Shift+Enter new line')).toBeTruthy();
        expect(document.querySelector('.an-delete')).toBeNull();
        fireEvent.change(field()!, { target: { value: '  note ' } });
        fireEvent.keyDown(field()!, { key: 'Enter' });
        await settle();
        expect(changes()).toEqual([sent('add_comment', { itemId: 5, text: 'note', rect: [0.95, 0.9, 0.05, 0.1] })]);
        expect(field()).toBeNull();
    });

    it('drops a new rectangle without text, and keeps the editor for Shift+Enter or composing', async () => {
        await mount();
        await drag(layer(), 10, 10, 60, 60);
        fireEvent.change(field()!, { target: { value: 'a' } });
        fireEvent.keyDown(field()!, { key: 'Enter', shiftKey: true });
        fireEvent.keyDown(field()!, { key: 'Enter', isComposing: true });
        fireEvent.keyDown(field()!, { key: 'Enter', keyCode: 229 });
        expect(field()).not.toBeNull();
        fireEvent.change(field()!, { target: { value: '   ' } });
        fireEvent.click(screen.getByText('Save'));
        await settle();
        expect(changes()).toEqual([]);
    });

    it('reports a failed add and loads the list again', async () => {
        transport.handle('add_comment', () => Promise.reject('invalid argument: comment longer than 10000 characters'));
        const { onError } = await mount();
        const before = loads();
        await drag(layer(), 10, 10, 60, 60);
        fireEvent.change(field()!, { target: { value: 'x' } });
        fireEvent.keyDown(field()!, { key: 'Enter' });
        await settle();
        expect(onError).toHaveBeenCalledWith('invalid argument: comment longer than 10000 characters');
        expect(loads()).toBe(before + 1);
    });

    it('a press on empty picture while editing only commits', async () => {
        await mount();
        await drag(layer(), 10, 10, 60, 60);
        fireEvent.change(field()!, { target: { value: 'bride' } });
        await drag(layer(), 100, 20, 150, 80);
        expect(field()).toBeNull();
        expect(changes().map((c) => c.cmd)).toEqual(['add_comment']);
    });
});

describe('existing rectangles', () => {
    it('opens the editor on a press that moves 2 px or less', async () => {
        await mount();
        await drag(rectEl(1), 30, 15, 32, 17);
        expect(field()!.value).toBe('veil');
        expect(changes()).toEqual([]);
    });

    it.each([
        ['an unchanged note calls nothing', ' veil ', []],
        [
            'a changed note is updated',
            'veil and train',
            [sent('update_comment', { id: 1, text: 'veil and train', rect: [0.1, 0.1, 0.2, 0.2] })],
        ],
        ['a cleared note is deleted', '  ', [sent('delete_comment', { id: 1 })]],
    ])('%s', async (_name, text, want) => {
        await mount();
        await drag(rectEl(1), 30, 15, 30, 15);
        fireEvent.change(field()!, { target: { value: text } });
        fireEvent.keyDown(field()!, { key: 'Enter' });
        await settle();
        expect(changes()).toEqual(want);
    });

    it('deletes at once from the delete button and closes on Escape without saving', async () => {
        await mount();
        await drag(rectEl(1), 30, 15, 30, 15);
        fireEvent.change(field()!, { target: { value: 'changed' } });
        fireEvent.keyDown(field()!, { key: 'Escape' });
        expect(field()).toBeNull();
        await drag(rectEl(1), 30, 15, 30, 15);
        fireEvent.click(screen.getByText('Delete note'));
        await settle();
        expect(changes()).toEqual([sent('delete_comment', { id: 1 })]);
    });

    it('moves inside the picture and saves at once with the note', async () => {
        await mount();
        await drag(rectEl(1), 30, 15, 330, 15);
        expect(changes()).toEqual([sent('update_comment', { id: 1, text: 'veil', rect: [0.8, 0.1, 0.2, 0.2] })]);
        expect(field()).toBeNull();
    });

    it('resizes from the corner between 6 px and the edge', async () => {
        await mount();
        const handle = rectEl(1).querySelector('[data-anno-handle]')!;
        await drag(handle, 60, 30, -100, 500);
        expect(changes()[0].args.rect).toEqual([0.1, 0.1, 0.03, 0.9]);
    });

    it('a press on another rectangle commits the editor and drags that one', async () => {
        stored.push({ id: 3, text: 'shoes', rect: [0.6, 0.5, 0.2, 0.3] });
        await mount();
        await drag(rectEl(1), 30, 15, 30, 15);
        fireEvent.change(field()!, { target: { value: 'veil!' } });
        await drag(rectEl(3), 130, 60, 140, 60);
        expect(changes().map((c) => [c.cmd, c.args.id, c.args.text])).toEqual([
            ['update_comment', 1, 'veil!'],
            ['update_comment', 3, 'shoes'],
        ]);
    });

    it('shows the note in a bubble on hover', async () => {
        await mount();
        fireEvent.pointerEnter(rectEl(1));
        expect(document.querySelector('.an-bubble')!.textContent).toBe('veil');
        fireEvent.pointerLeave(rectEl(1));
        expect(document.querySelector('.an-bubble')).toBeNull();
    });

    it('drops the editor when annotate mode ends', async () => {
        const { view, ...cb } = await mount();
        await drag(rectEl(1), 30, 15, 30, 15);
        fireEvent.change(field()!, { target: { value: 'unsaved' } });
        view.rerender(layerOver(false, cb));
        expect(field()).toBeNull();
        expect(changes()).toEqual([]);
    });
});
