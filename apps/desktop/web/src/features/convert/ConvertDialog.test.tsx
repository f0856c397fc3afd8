import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../../transport';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { ConvertDialog, barPercent, shortPath, type ConvertProgress } from './ConvertDialog';
import { convertNotice, noticeFor, type ConvertFailed, type ConvertSummary } from './convertNotice';
import { ACCEPTED, CONVERT_KINDS, KIND_DEFAULTS, splitItems, type ConvertItem, type ConvertKind } from './convertKinds';
import { Refusal } from '../../api/refusals';

function summary(over: Partial<ConvertSummary> = {}): ConvertSummary {
    return {
        ids: [],
        made: 0,
        failed: [],
        skipped: 0,
        existed: 0,
        outside: false,
        cancelled: false,
        bytesBefore: 0,
        bytesAfter: 0,
        dir: null,
        error: null,
        ...over,
    };
}

// A shell whose convert_info answers `info` (a rejection when it is an Error).
function shell(
    info: unknown = { video: true, running: false },
    start: (args: Record<string, unknown>) => unknown = () => 0,
) {
    const t = new MemoryTransport(true);
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    t.handle('convert_info', () => (info instanceof Error ? Promise.reject(info.message) : info));
    t.handle('convert_start', start);
    t.handle('convert_cancel', () => null);
    setTransport(t);
    return t;
}

const button = (cls: string) => document.querySelector(`button.${cls}`) as HTMLButtonElement | null;
const starts = (t: MemoryTransport) => t.calls.filter((c) => c.cmd === 'convert_start');
const title = () => document.querySelector('.modal-title')?.textContent;

interface Opened {
    onClose: ReturnType<typeof vi.fn>;
    onHide: ReturnType<typeof vi.fn>;
    onReveal: ReturnType<typeof vi.fn>;
}

async function open(kind: ConvertKind, items: ConvertItem[], reveal: () => unknown = () => undefined): Promise<Opened> {
    const cb = { onClose: vi.fn(), onHide: vi.fn(), onReveal: vi.fn(reveal) };
    render(<ConvertDialog kind={kind} items={items} {...cb} />);
    await act(async () => {});
    return cb;
}

async function runToDone(t: MemoryTransport, s: ConvertSummary) {
    fireEvent.click(button('cv-start')!);
    await waitFor(() => expect(starts(t)).toHaveLength(1));
    await act(async () => {});
    act(() => t.emit('convert-done', s));
}

const jpgs: ConvertItem[] = [
    { id: 1, ext: 'jpg' },
    { id: 2, ext: 'JPEG' },
    { id: 3, ext: 'jpg' },
    { id: 4, ext: 'mov' },
];

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('kind tables', () => {
    it('defaults and accepted extensions per kind', () => {
        expect(CONVERT_KINDS).toEqual(['toJpg', 'toWebp', 'toPng', 'movToMp4', 'compressJpg']);
        expect(KIND_DEFAULTS.toWebp).toEqual({ quality: 80, maxEdge: null, info: 'noGps' });
        expect(KIND_DEFAULTS.compressJpg).toEqual({ quality: 80, maxEdge: 2560, info: 'all' });
        expect(ACCEPTED.toJpg.has('jpg')).toBe(false);
        expect(ACCEPTED.toJpg.has('cr3') && ACCEPTED.toJpg.has('avif')).toBe(true);
        expect(ACCEPTED.toPng.has('png')).toBe(false);
        expect(splitItems('movToMp4', [{ id: 1, ext: 'MOV' }, { id: 2, ext: 'mp4' }])).toEqual({
            accepted: [{ id: 1, ext: 'MOV' }],
            others: 1,
        });
    });

    it.each<[ConvertProgress, number]>([
        [{ done: 0, total: 0, current: '', fraction: 0.5 }, 0],
        [{ done: 1, total: 4, current: 'a', fraction: 1 }, 50],
        [{ done: 0, total: 3, current: 'a', fraction: 0 }, 0],
        [{ done: 2, total: 3, current: 'a', fraction: 0.5 }, 83],
        [{ done: 3, total: 3, current: '', fraction: 0 }, 100],
    ])('bar %j → %d %%', (p, pct) => expect(barPercent(p)).toBe(pct));

    it.each([
        ['/a', '/a'],
        ['/a/b', '/a/b'],
        ['/Users/me/Pictures/out', '…/Pictures/out'],
        ['C:\\x\\y\\z', '…/y/z'],
    ])('short path %j → %j', (p, s) => expect(shortPath(p)).toBe(s));
});

describe('ConvertDialog form', () => {
    it('counts what the kind takes, sends only those ids with the options and the destination', async () => {
        const t = shell();
        await open('toWebp', jpgs);
        expect(title()).toBe('Convert Format');
        expect(document.querySelector('.cv-items')?.textContent).toBe(
            'Files to convert: 3 · Skipped, cannot be converted: 1',
        );
        // Nothing in this selection is a PNG/HEIF/TIFF/WebP, so JPG is not offered.
        expect(button('cv-format')!.disabled).toBe(true);
        expect(button('cv-choice.cv-info-noGps.on')).not.toBeNull();
        fireEvent.click(button('cv-clash-skip')!);
        fireEvent.click(button('cv-start')!);
        await waitFor(() => expect(starts(t)).toHaveLength(1));
        expect(starts(t)[0].args).toEqual({
            ids: [1, 2, 3],
            options: {
                kind: 'toWebp',
                quality: 80,
                maxEdge: null,
                lossless: false,
                keepMetadata: true,
                stripGps: true,
            },
            dest: { kind: 'beside' },
            skipExisting: true,
            lib: expect.any(String), // through the call that adds the library key
        });
        expect(document.querySelector('.cv-running')?.textContent).toBe('Converting 0 / 3');
    });

    it('clamps the long edge, resets quality and info on a format switch and keeps the size', async () => {
        const t = shell();
        await open('toJpg', [
            { id: 1, ext: 'png' },
            { id: 2, ext: 'jpg' },
        ]);
        expect(document.querySelector('.cv-edge')).toBeNull();
        fireEvent.click(button('cv-maxlong')!);
        const edge = () => document.querySelector('input.cv-edge') as HTMLInputElement;
        expect(edge().value).toBe('2560');
        for (const [typed, kept] of [
            ['', '16'],
            ['99999', '20000'],
            ['3x2', '32'],
        ]) {
            fireEvent.change(edge(), { target: { value: typed } });
            fireEvent.blur(edge());
            expect(edge().value).toBe(kept);
        }
        fireEvent.click(button('cv-info-none')!);
        fireEvent.change(document.querySelector('input.cv-quality')!, { target: { value: '42' } });
        fireEvent.click(screen.getByText('WebP'));
        expect((document.querySelector('input.cv-quality') as HTMLInputElement).value).toBe('80');
        expect(button('cv-choice.cv-info-noGps.on')).not.toBeNull();
        expect(edge().value).toBe('32');
        // Lossless WebP has no quality to set.
        fireEvent.click(button('cv-lossless')!);
        expect(document.querySelector('input.cv-quality')).toBeNull();
        expect(document.querySelector('.cv-items')?.textContent).toBe('Files to convert: 2');
        fireEvent.click(button('cv-start')!);
        await waitFor(() => expect(starts(t)).toHaveLength(1));
        expect(starts(t)[0].args.options).toEqual({
            kind: 'toWebp',
            quality: 80,
            maxEdge: 32,
            lossless: true,
            keepMetadata: true,
            stripGps: true,
        });
    });

    it('needs a chosen folder for the folder card and shows it shortened', async () => {
        const t = shell();
        await open('movToMp4', [{ id: 9, ext: 'MOV' }]);
        expect(title()).toBe('Convert MOV to MP4');
        expect(document.querySelector('.cv-edge, .cv-quality, .cv-info-all')).toBeNull();
        expect(screen.getByText(/copied without re-encoding/)).toBeTruthy();
        t.dialogAnswers.push(null);
        fireEvent.click(document.querySelector('.cv-folder')!);
        await act(async () => {});
        expect(button('cv-beside.on')).not.toBeNull();
        t.dialogAnswers.push('/home/me/Videos/out');
        fireEvent.click(document.querySelector('.cv-folder')!);
        await waitFor(() => expect(screen.getByText('…/Videos/out')).toBeTruthy());
        expect(screen.getByText('…/Videos/out').getAttribute('title')).toBe('/home/me/Videos/out');
        fireEvent.click(button('cv-start')!);
        await waitFor(() => expect(starts(t)).toHaveLength(1));
        expect(starts(t)[0].args.dest).toEqual({ kind: 'folder', path: '/home/me/Videos/out' });
        expect((starts(t)[0].args.options as { maxEdge: unknown }).maxEdge).toBeNull();
    });

    it('disables Convert without items to convert', async () => {
        shell();
        await open('compressJpg', [{ id: 1, ext: 'png' }]);
        expect(title()).toBe('Compress JPG');
        expect(button('cv-start')!.disabled).toBe(true);
    });

    it.each<[unknown, string]>([
        [new Refusal('busy', 'busy'), 'Another conversion is still running'],
        ['Error:   boom', 'Conversion failed: boom'],
        ['not a folder: /x', 'Conversion failed: not a folder: /x'],
    ])('a start failing with %s goes back to the form with %j', async (err, line) => {
        shell(undefined, () => Promise.reject(err));
        await open('toJpg', [{ id: 1, ext: 'heic' }]);
        fireEvent.click(button('cv-start')!);
        expect((await screen.findByRole('alert')).textContent).toBe(line);
        expect(button('cv-start')).not.toBeNull();
    });

    it('goes straight to running, titled Convert Format, when a job already runs', async () => {
        const t = shell({ video: true, running: true });
        const cb = await open('compressJpg', jpgs);
        expect(title()).toBe('Convert Format');
        expect(document.querySelector('.cv-running')?.textContent).toBe('Converting 0 / 0');
        expect(document.querySelector('.cv-current')?.textContent).toBe('…');
        act(() => t.emit('convert-progress', { done: 1, total: 4, current: 'a.jpg', fraction: 1 }));
        expect(document.querySelector('.progress-fill')?.getAttribute('style')).toContain('width: 50%');
        expect(document.querySelector('.cv-current')?.textContent).toBe('a.jpg');
        fireEvent.click(button('cv-cancel')!);
        expect(document.querySelector('.cv-current')?.textContent).toBe('Stopping ...');
        expect(button('cv-cancel')!.disabled).toBe(true);
        expect(t.calls.filter((c) => c.cmd === 'convert_cancel')).toEqual([{ cmd: 'convert_cancel', args: {} }]);
        // Escape while running hides the dialog instead of closing it.
        fireEvent.keyDown(document, { key: 'Escape' });
        expect(cb.onHide).toHaveBeenCalledTimes(1);
        expect(cb.onClose).not.toHaveBeenCalled();
    });

    it('stays in the form with video assumed available when convert_info fails', async () => {
        shell(new Error('boom'));
        await open('movToMp4', [{ id: 1, ext: 'mov' }]);
        expect(button('cv-start')!.disabled).toBe(false);
        expect(screen.queryByText('MOV → MP4 works on macOS only.')).toBeNull();
    });
});

describe('ConvertDialog done view', () => {
    it('lists the first 40 failures readably, the sizes and the counts, and reveals the folder', async () => {
        const t = shell();
        const cb = await open('toJpg', [{ id: 1, ext: 'png' }]);
        const failed: ConvertFailed[] = Array.from({ length: 45 }, (_, i) => ({ name: `f${i}.png`, error: 'corrupt: bad', errorKind: 'corrupt' }));
        failed[0] = { name: 'g.png', error: 'import_only' };
        // No kind: the text as it is, though it reads like a file error.
        failed[1] = { name: 'h.png', error: 'io: not inside a source folder' };
        await runToDone(
            t,
            summary({
                made: 1234,
                failed,
                skipped: 2,
                existed: 3,
                outside: true,
                bytesBefore: 1536,
                bytesAfter: 1048576,
                dir: '/out',
            }),
        );
        expect(document.querySelector('.cv-message')?.textContent).toBe('Converted: 1,234, failed: 45');
        expect(document.querySelector('.cv-sizes')?.textContent).toBe('Size: 1.50 KB → 1.00 MB');
        const lines = [...document.querySelectorAll('.cv-failures li')].map((li) => li.textContent);
        expect(lines).toHaveLength(40);
        expect(lines.slice(0, 3)).toEqual([
            'g.png: belongs to an imported library; choose another folder',
            'h.png: io: not inside a source folder',
            'f2.png: the image file is damaged and cannot be read',
        ]);
        for (const text of [
            'Skipped, cannot be converted: 2',
            'Skipped, name already taken: 3',
            'The new files are outside your source folders, so they do not appear in the library.',
        ])
            expect(screen.getByText(text)).toBeTruthy();
        fireEvent.click(button('cv-view')!);
        expect(cb.onReveal).toHaveBeenCalledWith('/out');
        fireEvent.click(button('cv-ok')!);
        expect(cb.onClose).toHaveBeenCalledTimes(1);
    });

    it('shows neither sizes nor View when nothing was made', async () => {
        const t = shell();
        await open('toJpg', [{ id: 1, ext: 'png' }]);
        await runToDone(t, summary({ cancelled: true, dir: '/out' }));
        expect(document.querySelector('.cv-message')?.textContent).toBe('Stopped. Converted: 0');
        expect(document.querySelector('.cv-sizes')).toBeNull();
        expect(button('cv-view')).toBeNull();
    });

    it('says so when the reveal fails', async () => {
        const t = shell();
        await open('toJpg', [{ id: 1, ext: 'png' }], () => Promise.reject('dbus'));
        await runToDone(t, summary({ made: 1, dir: '/out' }));
        fireEvent.click(button('cv-view')!);
        expect((await screen.findByRole('alert')).textContent).toBe('Could not open Files');
    });

    it.each<[Partial<ConvertSummary>, string]>([
        [{ error: 'convert: cannot start workers: x', made: 0 }, 'Conversion failed: convert: cannot start workers: x'],
        [{ cancelled: true, made: 2, failed: [{ name: 'a', error: 'b' }] }, 'Stopped. Converted: 2'],
        [{ made: 1, failed: [{ name: 'a', error: 'b' }] }, 'Converted: 1, failed: 1'],
        [{ made: 2 }, 'Converted: 2'],
    ])('message for %j', async (over, text) => {
        const t = shell();
        await open('toJpg', [{ id: 1, ext: 'png' }]);
        await runToDone(t, summary(over));
        expect(document.querySelector('.cv-message')?.textContent).toBe(text);
    });
});

describe('background notice', () => {
    it('shows the first convert-done after the dialog was hidden, once, with the taken names and View', () => {
        const t = shell();
        const shown: ReturnType<typeof noticeFor>[] = [];
        const reveal = vi.fn();
        const notice = convertNotice((n) => shown.push(n), reveal);
        notice.arm();
        t.emit('convert-done', summary({ made: 2, existed: 2, dir: '/out' }));
        t.emit('convert-done', summary({ made: 5 }));
        expect(shown).toHaveLength(1);
        expect(shown[0].text).toBe('Converted: 2 · Skipped, name already taken: 2');
        expect(shown[0].action?.label).toBe('View');
        shown[0].action!.run();
        expect(reveal).toHaveBeenCalledWith('/out');
        expect(notice.armed()).toBe(false);
    });

    it('is silent once disarmed by a normal close, and offers no View without anything made', () => {
        const t = shell();
        const shown: unknown[] = [];
        const notice = convertNotice((n) => shown.push(n), () => {});
        notice.arm();
        notice.disarm();
        t.emit('convert-done', summary({ made: 1 }));
        expect(shown).toEqual([]);
        expect(noticeFor(summary({ made: 0, dir: '/out' }), () => {})).toEqual({ text: 'Converted: 0' });
    });
});
