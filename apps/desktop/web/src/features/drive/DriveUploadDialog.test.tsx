import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { refusal } from '../../api/refusalTestSupport';
import { MemoryTransport, setTransport } from '../../transport';
import { DriveUploadDialog, checkForm, roundedIn, type FormState } from './DriveUploadDialog';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

const STATUS = { configured: true, embedded: false, configError: null, configDir: '/d', configFile: 'google-oauth.json', email: 'me@x.vn', accountError: null, signingIn: false, uploading: false, rootFolderName: 'Zelvik' };

interface Shell {
    status?: unknown;
    summary?: unknown;
    upload?: (args: Record<string, unknown>) => unknown;
    // Commands that answer with this error instead.
    fail?: Partial<Record<'drive_status' | 'drive_folder_name' | 'drive_summary', unknown>>;
}

async function open({ status = STATUS, summary = { count: 3, bytes: 3 * 1024 * 1024, missing: 2 }, upload = () => null, fail = {} }: Shell = {}, finalAlbumId?: number) {
    const t = new MemoryTransport(true);
    const answer = (cmd: keyof typeof fail, value: unknown) => () => (fail[cmd] === undefined ? value : Promise.reject(fail[cmd]));
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    t.handle('drive_status', answer('drive_status', status));
    t.handle('drive_folder_name', answer('drive_folder_name', 'Studio Sen'));
    t.handle('drive_summary', answer('drive_summary', summary));
    t.handle('drive_upload', upload);
    setTransport(t);
    const cb = { onClose: vi.fn(), onOpenPrefs: vi.fn(), onStarted: vi.fn() };
    render(<DriveUploadDialog ids={[1, 2, 3]} defaultName="Cưới An" finalAlbumId={finalAlbumId} {...cb} />);
    await act(async () => {});
    return { t, ...cb };
}

const uploadButton = () => document.querySelector('button.drive-upload') as HTMLButtonElement;
const calls = (t: MemoryTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const message = () => document.querySelector('.drive-message:not(.drive-no-photos)')?.textContent;

function form(over: Partial<FormState>): FormState {
    return { name: 'F', kind: 'original', edge: '2048', quality: '85', access: 'anyone', emails: '', ...over };
}

describe('checks', () => {
    it.each([
        ['255.4', null],
        ['255.5', 256],
        ['10000', 10000],
        ['10000.6', null],
        ['', null],
        ['abc', null],
    ])('long edge %j rounds to %j', (text, value) => {
        expect(roundedIn(text, 256, 10000)).toBe(value);
    });

    it.each([
        [form({ name: '  ' }), 'drive.err.emptyName'],
        [form({ access: 'emails', emails: ' ,; ' }), 'drive.noEmails'],
        [form({ access: 'emails', emails: 'a@b.vn, bad, worse' }), 'drive.badEmail'],
        [form({ access: 'emails', emails: 'a@b.vn' }), null],
        [form({ edge: 'x' }), null],
    ])('%j gives %j', (f, key) => {
        expect(checkForm(f).message?.key ?? null).toBe(key);
    });
});

describe('DriveUploadDialog', () => {
    it('shows the account folder, the summary and uploads what the form says', async () => {
        const { t, onStarted, onClose } = await open();
        expect(screen.getByText('Created inside “Studio Sen” in your Drive.')).toBeTruthy();
        expect(document.querySelector('.drive-summary')?.textContent).toBe('3 photos · 3.00 MB 2 photos have no original file and will be skipped');
        fireEvent.click(screen.getByLabelText('Small JPG for clients to view'));
        expect(document.querySelector('.drive-summary')?.textContent).toMatch(/^3 photos · originals 3.00 MB \(the JPGs will be smaller\) /);
        fireEvent.change(document.querySelector('.drive-edge')!, { target: { value: '1600.4' } });
        fireEvent.click(screen.getByLabelText('Only these emails'));
        fireEvent.change(document.querySelector('.drive-emails')!, { target: { value: 'A@x.vn; a@X.vn, b@y.vn' } });
        fireEvent.change(document.querySelector('.drive-name')!, { target: { value: '  Lan  ' } });
        expect(uploadButton().disabled).toBe(false);
        await act(async () => fireEvent.click(uploadButton()));
        const sent = calls(t, 'drive_upload');
        expect(sent).toHaveLength(1);
        expect(sent[0]).toMatchObject({
            ids: [1, 2, 3],
            folderName: 'Lan',
            mode: { kind: 'jpeg', maxEdge: 1600, quality: 85 },
            share: { kind: 'emails', emails: ['A@x.vn', 'b@y.vn'] },
            finals: null,
        });
        expect(onStarted).toHaveBeenCalledWith(3);
        expect(onClose).toHaveBeenCalled();
    });

    it('keeps Upload off for bad JPEG numbers only, a bad address, no photos, or a running upload', async () => {
        await open();
        fireEvent.change(document.querySelector('.drive-name')!, { target: { value: 'F' } });
        expect(uploadButton().disabled).toBe(false);
        fireEvent.click(screen.getByLabelText('Small JPG for clients to view'));
        fireEvent.change(document.querySelector('.drive-quality')!, { target: { value: '0' } });
        expect(uploadButton().disabled).toBe(true);
        expect(document.querySelector('.drive-quality')?.getAttribute('aria-invalid')).toBe('true');
        fireEvent.click(screen.getByLabelText('Original files'));
        expect(uploadButton().disabled).toBe(false);
        fireEvent.click(screen.getByLabelText('Only these emails'));
        fireEvent.change(document.querySelector('.drive-emails')!, { target: { value: 'a@b.vn x@bc' } });
        expect(uploadButton().disabled).toBe(true);
        expect(message()).toBe('Invalid email: x@bc');
    });

    it.each([
        ['no photos', { summary: { count: 0, bytes: 0, missing: 2 } }],
        ['an upload running', { status: { ...STATUS, uploading: true } }],
    ])('Upload stays off with %s', async (_what, shell) => {
        await open(shell);
        expect(uploadButton().disabled).toBe(true);
        if (_what === 'no photos') expect(screen.getByText('No photos to upload')).toBeTruthy();
    });

    it.each([
        ['drive_status', { drive_status: refusal('drive_not_signed_in') }, '.drive-loading', 'Sign in to Google first: Preferences → Google Drive.', null],
        ['drive_summary', { drive_summary: refusal('drive_busy') }, '.drive-message:not(.drive-no-photos)', 'Another upload is running. Wait for it to finish or cancel it.', true],
        ['drive_folder_name', { drive_folder_name: 'offline' }, '.drive-hint', 'Created inside “Zelvik” in your Drive.', false],
    ])('a failing %s: shows its mapped text, or for the folder name keeps the root folder', async (_cmd, fail, where, text, uploadOff) => {
        await open({ fail });
        expect(document.querySelector(where)?.textContent).toBe(text);
        expect(uploadButton()?.disabled ?? null).toBe(uploadOff);
    });

    it('sends one upload however often Upload is pressed while it starts', async () => {
        const { t } = await open({ upload: () => new Promise(() => {}) });
        await act(async () => fireEvent.click(uploadButton()));
        await act(async () => fireEvent.click(uploadButton()));
        expect(calls(t, 'drive_upload')).toHaveLength(1);
        expect(uploadButton().disabled).toBe(true);
    });

    it('shows a refused upload mapped and can try again', async () => {
        let answers = 0;
        const { t, onClose } = await open({ upload: () => (++answers === 1 ? Promise.reject(refusal('drive_bad_subfolder', 'drive-bad-subfolder:x/..')) : null) });
        await act(async () => fireEvent.click(uploadButton()));
        expect(message()).toContain('the subfolder name x/.. cannot be used');
        expect(onClose).not.toHaveBeenCalled();
        expect(uploadButton().disabled).toBe(false);
        await act(async () => fireEvent.click(uploadButton()));
        expect(calls(t, 'drive_upload')).toHaveLength(2);
        expect(onClose).toHaveBeenCalled();
    });

    it('asks for the album summary again when the originals are added', async () => {
        const { t } = await open({}, 7);
        fireEvent.click(screen.getByLabelText('Also the originals'));
        await act(async () => {});
        expect(calls(t, 'drive_summary').map((a) => a.finals)).toEqual([
            { albumId: 7, withOriginals: false },
            { albumId: 7, withOriginals: true },
        ]);
    });

    it.each([
        ['not configured', { ...STATUS, configured: false, email: null }, 'Google sign-in is not set up'],
        ['nobody signed in', { ...STATUS, email: null }, 'Sign in to Google first: Preferences → Google Drive.'],
    ])('%s: only the note and the way to the preferences', async (_what, status, note) => {
        const { onClose, onOpenPrefs } = await open({ status });
        expect(document.querySelector('.drive-not-ready')?.textContent).toBe(note);
        expect(document.querySelector('.drive-form')).toBeNull();
        fireEvent.click(screen.getByText('Open Preferences'));
        expect(onClose).toHaveBeenCalled();
        expect(onOpenPrefs).toHaveBeenCalled();
    });
});
