import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { DevelopExportDialog, stemOf } from './DevelopExportDialog';
import { HIDE_KINDS, hiddenExtensions } from '../model/hideKinds';
import { Refusal } from '../api/refusals';

function shell(exportAnswer: (args: Record<string, unknown>) => unknown) {
    const t = new MemoryTransport(true);
    t.handle('export_develop_settings', exportAnswer);
    setTransport(t);
    return t;
}

const button = (cls: string) => document.querySelector(`button.${cls}`) as HTMLButtonElement;
const exportCalls = (t: MemoryTransport) => t.calls.filter((c) => c.cmd === 'export_develop_settings');

async function chooseFolder(t: MemoryTransport, answer: unknown) {
    t.dialogAnswers.push(answer);
    fireEvent.click(button('dev-choose'));
    await waitFor(() => expect(t.dialogs.length).toBeGreaterThan(0));
    await act(async () => {});
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('DevelopExportDialog', () => {
    it('starts with the name focused, the default flags, and Export disabled until a folder is chosen', async () => {
        const t = shell(() => '/out/x.xmp');
        render(<DevelopExportDialog id={7} source="Lightroom" title="" fileName="IMG_1.final.CR3" onClose={() => {}} />);
        expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('Export Lightroom preset (.xmp)');
        const name = document.querySelector('input.dev-name') as HTMLInputElement;
        expect(name.value).toBe('IMG_1.final');
        expect(document.activeElement).toBe(name);
        const ticked = [...document.querySelectorAll<HTMLInputElement>('input[type=checkbox]')]
            .filter((b) => b.checked)
            .map((b) => b.name);
        expect(ticked).toEqual(['tone', 'whiteBalance', 'color', 'curve', 'presence', 'grainVignette', 'blackWhite']);
        expect(document.querySelector('input[name=flip]')).toBeNull();
        expect(screen.getByText('No destination folder chosen')).toBeTruthy();
        expect(button('dev-export').disabled).toBe(true);

        await chooseFolder(t, null);
        expect(button('dev-export').disabled).toBe(true);
        await chooseFolder(t, '/out');
        expect(screen.getByText('/out')).toBeTruthy();
        expect(button('dev-export').disabled).toBe(false);
        await chooseFolder(t, null);
        expect(screen.getByText('/out')).toBeTruthy();
        expect(t.dialogs[0]).toEqual({ kind: 'open', options: { directory: true, multiple: false } });
    });

    it('shows the flip box for Capture One and starts from the title', () => {
        shell(() => null);
        render(<DevelopExportDialog id={1} source="CaptureOne" title="Wedding" fileName=".hidden" onClose={() => {}} />);
        expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('Export Capture One style (.costyle)');
        expect((document.querySelector('input.dev-name') as HTMLInputElement).value).toBe('Wedding');
        expect(document.querySelector('input[name=flip]')).not.toBeNull();
        expect(stemOf('.hidden')).toBe('.hidden');
        expect(stemOf('a.b.c')).toBe('a.b');
    });

    it.each<[unknown, string]>([
        [new Refusal('dest_in_source', 'io: dest-in-source'), 'This folder is a source folder of the library. Choose another folder: Zelvik Ateln never writes into photo folders.'],
        [new Refusal('no_develop', 'no-develop'), 'This photo no longer has color settings.'],
        ['invalid argument: empty file name', 'invalid argument: empty file name'],
    ])('maps the error %s', async (code, text) => {
        const t = shell(() => Promise.reject(code));
        render(<DevelopExportDialog id={3} source="Lightroom" fileName="a.jpg" onClose={() => {}} />);
        await chooseFolder(t, '/out');
        fireEvent.click(button('dev-export'));
        expect((await screen.findByRole('alert')).textContent).toBe(text);
        expect(button('dev-export').disabled).toBe(false);
    });

    it('ignores closing while it runs, then shows the path, focuses OK and reveals it', async () => {
        let finish: (path: string) => void = () => {};
        const t = shell(() => new Promise<string>((r) => (finish = r)));
        const reveal = vi.fn((_args: Record<string, unknown>) => null);
        t.handle('reveal_develop_export', reveal);
        const onClose = vi.fn();
        render(<DevelopExportDialog id={9} source="Lightroom" fileName="a.jpg" onClose={onClose} />);
        fireEvent.change(document.querySelector('input.dev-name')!, { target: { value: '  Portrait  ' } });
        fireEvent.click(document.querySelector('input[name=crop]')!);
        fireEvent.click(document.querySelector('input[name=tone]')!);
        await chooseFolder(t, '/out');
        fireEvent.click(button('dev-export'));
        await waitFor(() => expect(exportCalls(t)).toHaveLength(1));

        expect(button('dev-export').textContent).toBe('Exporting…');
        for (const cls of ['dev-export', 'dev-cancel', 'dev-choose']) expect(button(cls).disabled).toBe(true);
        fireEvent.keyDown(window, { key: 'Escape' });
        expect(onClose).not.toHaveBeenCalled();

        const { lib, ...args } = exportCalls(t)[0].args;
        expect(typeof lib).toBe('string'); // a library-bound call
        expect(args).toEqual({
            id: 9,
            name: 'Portrait',
            dest: '/out',
            opts: {
                tone: false,
                whiteBalance: true,
                color: true,
                curve: true,
                presence: true,
                grainVignette: true,
                blackWhite: true,
                sharpenNoise: false,
                crop: true,
                rotation: false,
                flip: false,
                geometry: false,
                lensProfile: false,
                ratingLabel: false,
                masks: false,
                icc: false,
            },
        });

        await act(async () => finish('/out/Portrait (2).xmp'));
        const path = await screen.findByText('/out/Portrait (2).xmp');
        expect(path.getAttribute('title')).toBe('/out/Portrait (2).xmp');
        expect(screen.getByText('Saved:')).toBeTruthy();
        expect(document.activeElement).toBe(button('dev-ok'));

        fireEvent.click(button('dev-reveal'));
        await waitFor(() => expect(reveal).toHaveBeenCalledWith({ path: '/out/Portrait (2).xmp' }));
        expect(t.calls.find((c) => c.cmd === 'reveal_develop_export')?.args).not.toHaveProperty('lib');
        expect(screen.queryByRole('alert')).toBeNull();
        fireEvent.click(button('dev-ok'));
        expect(onClose).toHaveBeenCalledTimes(1);
    });

    it('shows a failed reveal in the error line', async () => {
        const t = shell(() => '/out/again.xmp');
        t.handle('reveal_develop_export', () => {
            throw 'no such file';
        });
        render(<DevelopExportDialog id={2} source="CaptureOne" fileName="b.cr3" onClose={() => {}} />);
        await chooseFolder(t, '/out');
        fireEvent.click(button('dev-export'));
        await screen.findByText('/out/again.xmp');
        fireEvent.click(button('dev-reveal'));
        expect((await screen.findByRole('alert')).textContent).toBe('no such file');
    });
});

describe('HIDE_KINDS', () => {
    it('lists the kinds in order with their label keys and extensions', () => {
        expect(HIDE_KINDS.map((k) => [k.kind, k.labelKey])).toEqual([
            ['jpeg', 'hide.jpeg'],
            ['png', 'hide.png'],
            ['tiff', 'hide.tiff'],
            ['raw', 'hide.raw'],
            ['heic', 'hide.heic'],
            ['video', 'hide.video'],
        ]);
        expect(HIDE_KINDS[3].extensions).toHaveLength(16);
        expect(hiddenExtensions(['video', 'bogus', 'png'])).toEqual(['png', 'mov', 'mp4', 'm4v']);
        expect(hiddenExtensions([])).toEqual([]);
    });
});
