import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { CropFrame, cropSizeText, dragCrop, useCropSave } from './CropFrame';
import { cropFileName, folderOf, type CropRect } from './cropSave';
import type { ViewerItem } from './item';
import './testSupport';

const photo: ViewerItem = {
    id: 12,
    name: 'DSC_0042.NEF',
    ext: 'nef',
    size: 25_000_000,
    mtimeMs: 900,
    path: '/photos/wedding/DSC_0042.NEF',
    width: 6000,
    height: 4000,
};

let transport: MemoryTransport;
let exportAnswer: () => unknown;

// The viewer's part: the rectangle, the notices and the mode.
interface HostProps {
    item: ViewerItem;
    notices: string[];
    onSaved: () => void;
    start: CropRect;
}

function Host({ item, notices, onSaved, start }: HostProps) {
    const [rect, setRect] = useState<CropRect>(start);
    const { save, busy } = useCropSave(item, rect, (text) => notices.push(text), onSaved);
    return (
        <CropFrame
            width={300}
            height={200}
            offsetX={0}
            offsetY={0}
            pixelWidth={item.width!}
            pixelHeight={item.height!}
            rect={rect}
            onChange={setRect}
            onSave={save}
            onCancel={() => notices.push('cancel')}
            busy={busy}
        />
    );
}

async function mount(item: ViewerItem = photo, start: CropRect = [0.1, 0.2, 0.5, 0.5]) {
    const notices: string[] = [];
    const onSaved = vi.fn();
    render(<Host item={item} notices={notices} onSaved={onSaved} start={start} />);
    await act(async () => {});
    return { notices, onSaved };
}

const exports = () => transport.calls.filter((c) => c.cmd === 'export_items').map((c) => c.args);
const saveButton = () => screen.getByText('Save Copy…') as HTMLButtonElement;

async function pressSave() {
    fireEvent.click(saveButton());
    await act(async () => {});
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    transport = new MemoryTransport(true);
    exportAnswer = () => null;
    transport.handle('export_items', () => exportAnswer());
    setTransport(transport);
});
afterEach(() => setTransport(null));

describe('file names', () => {
    it.each([
        ['Wedding.JPEG', 'Wedding'],
        ['Wedding.jpg', 'Wedding'],
        ['Wedding.Jpg.jpg', 'Wedding.Jpg'],
        ['Wedding.png', 'Wedding.png'],
        ['.jpg', 'DSC_0042-crop'],
        ['', 'DSC_0042-crop'],
    ])('%j saves as %j', (chosen, want) => {
        expect(cropFileName(chosen, 'DSC_0042')).toBe(want);
    });

    it('takes the folder as the path without its last component', () => {
        expect(folderOf('/photos/wedding/a.jpg')).toBe('/photos/wedding');
        expect(folderOf('/a.jpg')).toBe('');
    });
});

describe('frame geometry', () => {
    it.each([
        ['move past the corner', 'move', 0.9, 0.9, [0.5, 0.5, 0.5, 0.5]],
        ['w past the right edge', 'w', 2, 0, [1 - 0.1, 0, 0.1, 1]],
        ['nw up and left', 'nw', -0.3, -0.3, [0, 0, 1, 1]],
        ['se smaller', 'se', -0.25, -0.5, [0, 0, 0.75, 0.5]],
        ['n below the bottom', 'n', 0, 5, [0, 0.9, 1, 0.1]],
    ] as const)('%s', (_name, handle, dx, dy, want) => {
        const start: CropRect = handle === 'move' ? [0.1, 0.1, 0.5, 0.5] : [0, 0, 1, 1];
        const got = dragCrop(start, handle, dx, dy, 0.1, 0.1);
        got.forEach((v, i) => expect(v).toBeCloseTo(want[i], 10));
    });

    it('shows the size in picture pixels, at least 1', () => {
        expect(cropSizeText([0, 0, 0.5, 0.25], 6000, 4000)).toBe('3000 × 1000');
        expect(cropSizeText([0, 0, 0.00001, 1], 6000, 4000)).toBe('1 × 4000');
    });

    it('dragging the w handle past the right edge keeps a 16-px side', async () => {
        await mount(photo, [0, 0, 1, 1]);
        const handle = document.querySelector('[data-handle="w"]')!;
        fireEvent.pointerDown(handle, { button: 0, clientX: 0, clientY: 100 });
        fireEvent.pointerMove(handle, { clientX: 900, clientY: 100 });
        fireEvent.pointerUp(handle, { clientX: 900, clientY: 100 });
        const box = document.querySelector('.cr-rect') as HTMLElement;
        expect(parseFloat(box.style.width)).toBeCloseTo(16, 6);
        expect(parseFloat(box.style.left)).toBeCloseTo(284, 6);
        expect(document.querySelector('.cr-size')!.textContent).toBe('320 × 4000');
    });
});

describe('saving', () => {
    it('refuses the picture own folder and writes nothing', async () => {
        transport.dialogAnswers.push('/photos/wedding/DSC_0042-crop.jpg');
        const { notices } = await mount();
        await pressSave();
        expect(transport.dialogs[0].options).toEqual({
            defaultPath: 'DSC_0042-crop.jpg',
            filters: [{ name: 'JPEG', extensions: ['jpg'] }],
        });
        expect(notices).toEqual([
            "Pick another folder: Zelvik Ateln never writes into the original photo's folder.",
        ]);
        expect(exports()).toEqual([]);
    });

    it('does nothing after a cancelled dialog', async () => {
        const { notices } = await mount();
        await pressSave();
        expect(transport.dialogs).toHaveLength(1);
        expect(notices).toEqual([]);
        expect(exports()).toEqual([]);
    });

    it('exports the crop as a JPEG beside others and reports the saved name', async () => {
        transport.dialogAnswers.push('/out/Wedding.JPEG');
        const { notices, onSaved } = await mount({ ...photo, title: 'First dance' });
        await pressSave();
        expect(transport.dialogs[0].options.defaultPath).toBe('First dance-crop.jpg');
        expect(exports()).toEqual([
            {
                ids: [12],
                options: {
                    format: 'jpeg',
                    maxEdge: null,
                    size: null,
                    quality: 95,
                    watermark: null,
                    keepMetadata: true,
                    stripGps: true,
                    fileName: 'Wedding',
                    crop: [0.1, 0.2, 0.5, 0.5],
                },
                destDir: '/out',
                rename: null,
                onConflict: 'keepBoth',
                lib: '',
            },
        ]);
        expect(saveButton().disabled).toBe(true);
        act(() => transport.emit('export-done', { written: 1, skipped: 0, errors: [] }));
        await act(async () => {});
        expect(notices).toEqual(['Cropped copy saved: Wedding.jpg']);
        expect(onSaved).toHaveBeenCalledTimes(1);
        expect(saveButton().disabled).toBe(false);
        // Listening stopped: a later export's end is not ours.
        act(() => transport.emit('export-done', { written: 1, skipped: 0, errors: [] }));
        expect(notices).toHaveLength(1);
    });

    it('names the copy after the item when the chosen name is only an ending', async () => {
        transport.dialogAnswers.push('/out/.jpg');
        await mount();
        await pressSave();
        expect((exports()[0].options as { fileName: string }).fileName).toBe('DSC_0042-crop');
    });

    it.each([
        [{ written: 0, skipped: 0, errors: ['x: corrupt: bad'] }, 'Could not save the cropped copy: x: corrupt: bad'],
        [{ written: 0, skipped: 1, errors: [] }, 'Could not save the cropped copy'],
    ])('reports a failed export %j', async (done, want) => {
        transport.dialogAnswers.push('/out/a.jpg');
        const { notices, onSaved } = await mount();
        await pressSave();
        act(() => transport.emit('export-done', done));
        await act(async () => {});
        expect(notices).toEqual([want]);
        expect(onSaved).not.toHaveBeenCalled();
        expect(saveButton().disabled).toBe(false);
    });

    it('reports a failing call', async () => {
        exportAnswer = () => Promise.reject('destination folder does not exist');
        transport.dialogAnswers.push('/gone/a.jpg');
        const { notices } = await mount();
        await pressSave();
        expect(notices).toEqual(['Could not save the cropped copy: destination folder does not exist']);
        expect(saveButton().disabled).toBe(false);
    });

    it('saves on Enter and double-click, leaves on Escape, but not while typing', async () => {
        const { notices } = await mount();
        fireEvent.keyDown(window, { key: 'Enter' });
        await act(async () => {});
        fireEvent.doubleClick(document.querySelector('.cr-rect')!);
        await act(async () => {});
        expect(transport.dialogs).toHaveLength(2);
        const input = document.createElement('input');
        document.body.appendChild(input);
        input.focus();
        fireEvent.keyDown(input, { key: 'Enter' });
        fireEvent.keyDown(input, { key: 'Escape' });
        await act(async () => {});
        expect(transport.dialogs).toHaveLength(2);
        expect(notices).toEqual([]);
        input.remove();
        fireEvent.keyDown(window, { key: 'Escape' });
        expect(notices).toEqual(['cancel']);
    });

    it('ignores a second save while one runs', async () => {
        transport.dialogAnswers.push('/out/a.jpg');
        await mount();
        fireEvent.keyDown(window, { key: 'Enter' });
        fireEvent.keyDown(window, { key: 'Enter' });
        await act(async () => {});
        fireEvent.keyDown(window, { key: 'Enter' });
        await act(async () => {});
        expect(transport.dialogs).toHaveLength(1);
        expect(exports()).toHaveLength(1);
    });
});
