import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import type { SourceFolder } from '../model/locations';
import { MemoryTransport, setTransport } from '../transport';
import { settle } from '../testing/settle';
import { PreferencesDialog } from './PreferencesDialog';
import { usePreferences } from '../prefs/usePreferences';
import type { DriveStatus } from './backend';

type Handler = (args: Record<string, unknown>) => unknown;

const notFound = (cmd: string) => () => {
    throw `Command ${cmd} not found`;
};

function shell(handlers: Record<string, Handler> = {}) {
    const t = new MemoryTransport(true);
    const base: Record<string, Handler> = {
        list_libraries: () => [{ key: 'k1', current: true }],
        app_lock_status: () => ({ enabled: false, locked: false, hint: '' }),
        autostart_get: () => false,
        transparency_get: () => ({ supported: false, on: false }),
        iptc_tags_get: () => true,
        screenshot_info: () => ({ supported: true, shortcut: true, dir: '/home/u/Pictures' }),
        collect_status: notFound('collect_status'),
        get_auto_import: () => ({ enabled: false, folder: null, notify: true }),
        get_xmp_settings: () => ({ read: true, write: false }),
        list_folders: () => [],
        app_folder_name: () => 'Zelvik',
        third_party_notices: () => 'notices',
    };
    for (const [cmd, h] of Object.entries({ ...base, ...handlers })) t.handle(cmd, h);
    setTransport(t);
    return t;
}

function Host({ folders = [], tab, onClose, toast }: { folders?: SourceFolder[]; tab?: string; onClose?: () => void; toast?: (text: string) => void }) {
    const { settings, update } = usePreferences();
    return (
        <PreferencesDialog
            folders={folders}
            prefs={settings}
            update={update}
            initialTab={tab}
            toast={toast ?? (() => {})}
            onClose={onClose ?? (() => {})}
            onDorskAlbums={() => {}}
        />
    );
}

const calls = (t: MemoryTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const row = (key: string) => document.querySelector(`[data-row="${key}"]`) as HTMLElement | null;
// A search shows rows of every tab, and the rows read what they show.
async function search(text: string) {
    fireEvent.change(document.querySelector('input.pf-search')!, { target: { value: text } });
    await settle();
}
const tabButton = (id: string) => document.querySelector(`.pf-nav button[data-tab="${id}"]`) as HTMLButtonElement;

async function open(props: Parameters<typeof Host>[0] = {}) {
    render(<Host {...props} />);
    await settle();
}

beforeEach(() => {
    localStorage.clear();
    localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' }));
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('preferences search', () => {
    it('"xmp" lists the IPTC row of General and the XMP rows, no heading, and no tab highlighted', async () => {
        shell();
        await open();
        await search('xmp');
        const groups = [...document.querySelectorAll('.pf-group')].map((g) => g.getAttribute('data-tab'));
        expect(groups[0]).toBe('general');
        expect(groups).toContain('xmp');
        expect(row('general:iptc')).toBeTruthy();
        expect(row('xmp:read')).toBeTruthy();
        expect(row('xmp:write')).toBeTruthy();
        expect(row('xmp:syncNow')).toBeNull();
        expect(document.querySelector('.pf-group[data-tab="shortcuts"] .pf-heading')).toBeNull();
        expect(document.querySelector('.pf-nav button.on')).toBeNull();
    });

    it('finds the language row by its Vietnamese words without accents', async () => {
        shell();
        await open();
        await search('  ngon ngu ');
        expect(row('general:lang')).toBeTruthy();
        expect(screen.getByText('Language / Ngôn ngữ')).toBeTruthy();
    });

    it('says "No Results" without a match; a tab click clears the search', async () => {
        shell();
        await open();
        await search('zzqq');
        expect(screen.getByText('No Results')).toBeTruthy();
        fireEvent.click(tabButton('video'));
        expect((document.querySelector('input.pf-search') as HTMLInputElement).value).toBe('');
        expect(tabButton('video').className).toBe('on');
        expect(row('video:videoAutoplay')).toBeTruthy();
    });
});

describe('preferences tabs', () => {
    it('opens on General with the 16 tabs in order, and Close and Escape close it', async () => {
        shell();
        let closed = 0;
        await open({ onClose: () => closed++ });
        expect([...document.querySelectorAll('.pf-nav button')].map((b) => b.textContent)).toEqual([
            'General', 'Sidebar', 'Controls', 'Viewer', 'Shortcuts', 'Download', 'Notification', 'Video', 'Password',
            'Auto-Import', 'XMP', 'AI assistant', 'Google Drive', 'Zelvik Dorsk', 'Client page', 'Open Source',
        ]);
        expect(tabButton('general').className).toBe('on');
        fireEvent.click(screen.getByText('Close'));
        fireEvent.keyDown(document, { key: 'Escape' });
        expect(closed).toBe(2);
    });

    it('switching the language changes the texts at once and asks nothing on Linux', async () => {
        shell();
        await open();
        const choice = within(row('general:lang')!).getByRole('combobox');
        fireEvent.change(choice, { target: { value: 'vi' } });
        await settle();
        expect(tabButton('general').textContent).toBe('Chung');
        expect(screen.queryByText('Khởi động lại Zelvik Ateln?')).toBeNull();
    });

    it('without online source folders Download offers only Automatic, and XMP hosts its tab', async () => {
        const t = shell();
        await open({ folders: [{ id: 1, name: 'Card', kind: 'dir', online: false }], tab: 'download' });
        const options = [...row('download:downloadFolder')!.querySelectorAll('option')].map((o) => o.textContent);
        expect(options).toEqual(['Automatic: Pictures › Zelvik › Tải về']);
        // collect_status is not there yet: its rows stay dimmed and the error is shown.
        expect(row('download:receiver')!.className).toContain('dim');
        expect(document.querySelector('.lib-err')!.textContent).toBe('Command collect_status not found');
        fireEvent.click(tabButton('xmp'));
        await settle();
        expect(document.querySelector('.pf-xmp')).toBeTruthy();
        expect(screen.getByText('No source folder is online.')).toBeTruthy();
        expect(calls(t, 'get_xmp_settings').length).toBe(1);
    });

    it('a failing login-item change shows its error line and reads the setting again', async () => {
        const t = shell({
            autostart_set: () => {
                throw 'no autostart folder';
            },
        });
        await open();
        const sw = within(row('general:autostart')!).getByRole('switch') as HTMLInputElement;
        expect(sw.disabled).toBe(false);
        fireEvent.click(sw);
        await settle();
        expect(document.querySelector('.lib-err')!.textContent).toBe('Could not change the login item: no autostart folder');
        expect(calls(t, 'autostart_get').length).toBe(2);
        expect(sw.checked).toBe(false);
    });

    it('a failing auto-import read keeps its rows dimmed and unchangeable', async () => {
        const t = shell({ get_auto_import: notFound('get_auto_import') });
        await open({ tab: 'autoimport' });
        for (const id of ['enableAutoImport', 'monitorFolder', 'openFolder']) {
            expect(row(`autoimport:${id}`)!.className).toContain('dim');
            expect(row(`autoimport:${id}`)!.title).toBe('Loading…');
        }
        fireEvent.click(within(row('autoimport:enableAutoImport')!).getByRole('switch'));
        await settle();
        expect(t.dialogs).toEqual([]);
        expect(document.querySelector('.lib-err')!.textContent).toBe('Command get_auto_import not found');
    });
});

describe('auto-import', () => {
    it('turning it on without a folder asks for one; cancelled, it stays off and nothing is saved', async () => {
        const t = shell({ set_auto_import: (a) => a.settings });
        await open({ tab: 'autoimport' });
        const sw = () => within(row('autoimport:enableAutoImport')!).getByRole('switch') as HTMLInputElement;
        fireEvent.click(sw());
        await settle();
        expect(t.dialogs.map((d) => d.options.directory)).toEqual([true]);
        expect(sw().checked).toBe(false);
        expect(calls(t, 'set_auto_import')).toEqual([]);
        t.dialogAnswers.push('/photos/inbox');
        fireEvent.click(sw());
        await settle();
        expect(calls(t, 'set_auto_import')).toEqual([{ settings: { enabled: true, folder: '/photos/inbox', notify: true } }]);
        expect(sw().checked).toBe(true);
        expect(screen.getByText('/photos/inbox')).toBeTruthy();
    });

    it('a failed save shows the error and reads the settings again', async () => {
        const t = shell({
            get_auto_import: () => ({ enabled: false, folder: '/in', notify: true }),
            set_auto_import: () => {
                throw 'cannot watch';
            },
        });
        await open({ tab: 'autoimport' });
        fireEvent.click(within(row('autoimport:enableAutoImport')!).getByRole('switch'));
        await settle();
        expect(document.querySelector('.lib-err')!.textContent).toBe('cannot watch');
        expect(calls(t, 'get_auto_import').length).toBe(2);
        expect((within(row('autoimport:enableAutoImport')!).getByRole('switch') as HTMLInputElement).checked).toBe(false);
    });
});

describe('password tab', () => {
    it('without a password Change and Lock are dimmed; with one Lock runs app_lock_now and reads the status', async () => {
        shell();
        await open({ tab: 'password' });
        expect(row('password:lockNow')!.title).toBe('Set a password first');
        expect(row('password:lockNow')!.textContent).toContain('Ctrl+Alt+L');
        cleanup();
        const t = shell({ app_lock_status: () => ({ enabled: true, locked: false, hint: '' }), app_lock_now: () => null });
        await open({ tab: 'password' });
        fireEvent.click(screen.getByText('Lock'));
        await settle();
        expect(t.calls.map((c) => c.cmd).filter((c) => c.startsWith('app_lock'))).toEqual(['app_lock_status', 'app_lock_now', 'app_lock_status']);
    });
});

describe('tabs built from answers', () => {
    it('the Sidebar switches keep All and All Tags on and toggle the others in sidebarHidden', async () => {
        shell();
        await open({ tab: 'sidebar' });
        const sw = (key: string) => within(row(`sidebar:sidebar-${key}`)!).getByRole('switch') as HTMLInputElement;
        expect([sw('all').disabled, sw('allTags').disabled, sw('trash').disabled]).toEqual([true, true, false]);
        expect([sw('untagged').checked, sw('random').checked, sw('trash').checked]).toEqual([false, false, true]);
        fireEvent.click(sw('untagged'));
        fireEvent.click(sw('trash'));
        expect([sw('untagged').checked, sw('trash').checked]).toEqual([true, false]);
    });

    it('transparency is dimmed as unsupported; revoking pairs asks first, then revokes and says so', async () => {
        const toasts: string[] = [];
        const t = shell({ collect_status: () => ({ port: 41620, folderId: null, downloadDir: null }), revoke_collect_tokens: () => null });
        await open({ tab: 'download', toast: (text) => toasts.push(text) });
        expect(row('download:receiver')!.textContent).toContain('127.0.0.1:41620');
        fireEvent.click(screen.getByText('Revoke all paired extensions'));
        expect(calls(t, 'revoke_collect_tokens')).toEqual([]);
        fireEvent.click(screen.getByText('Revoke'));
        await settle();
        expect(calls(t, 'revoke_collect_tokens')).toEqual([{}]);
        expect(toasts).toEqual(['All paired extensions were revoked']);
        fireEvent.click(tabButton('general'));
        expect(row('general:transparency')!.title).toBe('Not supported on this computer');
    });

    it.each<[DriveStatus, string, string]>([
        [{ configured: false, embedded: false, configFile: 'google-oauth.json', configDir: '/cfg' }, 'Google sign-in is not set up', 'Check again'],
        [{ configured: true, email: 'studio@example.com', uploading: true }, 'Signed in as studio@example.com', 'Sign out'],
        [{ configured: true, signingIn: true }, 'Waiting for the browser… finish signing in there.', 'Cancel'],
        [
            { configured: true, signingIn: true, signInRefused: true },
            'The browser reported a problem with this sign-in. If it did not finish there, cancel and sign in again.',
            'Cancel',
        ],
        [{ configured: true }, 'Not signed in. Photos leave this computer only after you sign in and press Upload.', 'Sign in with Google'],
        // A keyring that keeps the sign-in shut is never "not signed in", and offers no sign-in.
        [
            { configured: true, accountError: 'lỗi kho khoá bảo mật: keyring đọc lỗi (keyring đang khoá)', accountErrorCode: 'keyring_locked' },
            'The keyring is locked, so the account cannot be read. Unlock your keyring',
            'Try again',
        ],
        [
            { configured: true, accountError: 'lỗi kho khoá bảo mật: keyring đọc lỗi (không có dịch vụ keyring)', accountErrorCode: 'keyring_missing' },
            "No keyring service is running: start the desktop's keyring or log in to a desktop session.",
            'Try again',
        ],
        [
            { configured: true, email: null, signInExpired: true },
            'Your Google sign-in has expired or was taken back. Sign in again to upload.',
            'Sign in with Google',
        ],
    ])('Drive rows follow the status %#', async (status, text, button) => {
        shell({ drive_status: () => status, drive_history: () => [{ name: 'Lan & Minh', dateMs: new Date(2025, 0, 5, 9, 7).getTime(), count: 12, link: 'https://drive/x' }] });
        await open({ tab: 'drive' });
        const account = row('drive:account')!;
        expect(account.textContent).toContain(text);
        const b = within(account).getByText(button) as HTMLButtonElement;
        expect(b.disabled).toBe(status.uploading === true);
        expect(row('drive:recent-0')!.textContent).toContain('2025/01/05 09:07 · 12 photos');
        if (status.accountErrorCode) {
            expect(account.textContent).not.toContain('kho khoá');
            expect(within(account).queryByText('Sign in with Google')).toBeNull();
        }
    });

    it('an answer of the browser that the sign-in refused shows at once, in both languages', async () => {
        let refused = false;
        const t = shell({ drive_status: () => ({ configured: true, signingIn: true, signInRefused: refused }), drive_history: () => [] });
        await open({ tab: 'drive' });
        expect(row('drive:account')!.textContent).toContain('Waiting for the browser');
        refused = true;
        t.emit('drive-auth-refused');
        await settle();
        expect(row('drive:account')!.textContent).toContain('The browser reported a problem with this sign-in.');
        expect(within(row('drive:account')!).getByText('Cancel')).toBeTruthy();
        cleanup();
        localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'vi' }));
        resetI18nForTests();
        setLanguage('vi');
        shell({ drive_status: () => ({ configured: true, signingIn: true, signInRefused: true }), drive_history: () => [] });
        await open({ tab: 'drive' });
        expect(row('drive:account')!.textContent).toContain('Trình duyệt báo đăng nhập gặp lỗi.');
    });

    it('an upload that never ended is listed as unfinished with its link', async () => {
        shell({
            drive_status: () => ({ configured: true, email: 'studio@example.com' }),
            drive_history: () => [
                { name: 'Lan & Minh', dateMs: new Date(2025, 0, 5, 9, 7).getTime(), count: 0, link: 'https://drive/run', unfinished: true },
                { name: 'Hà & Nam', dateMs: new Date(2025, 0, 4, 8, 0).getTime(), count: 3, link: 'https://drive/done', unfinished: false },
            ],
        });
        await open({ tab: 'drive' });
        const unfinished = row('drive:recent-0')!;
        expect(unfinished.textContent).toContain('2025/01/05 09:07 · not finished: open the folder on Drive to see what arrived');
        expect(screen.getByText('https://drive/run').getAttribute('href')).toBe('https://drive/run');
        expect(row('drive:recent-1')!.textContent).toContain('2025/01/04 08:00 · 3 photos');
    });

    it('an unfinished upload offers its rest, and any line can be removed', async () => {
        let history = [
            { name: 'Lan & Minh', dateMs: new Date(2025, 0, 5, 9, 7).getTime(), count: 2, link: 'https://drive/run', unfinished: true },
            { name: 'Hà & Nam', dateMs: new Date(2025, 0, 4, 8, 0).getTime(), count: 3, link: 'https://drive/done', unfinished: false },
        ];
        const asked: [string, unknown][] = [];
        shell({
            drive_status: () => ({ configured: true, email: 'studio@example.com' }),
            drive_history: () => history,
            drive_resume_upload: (a: unknown) => (asked.push(['resume', a]), null),
            drive_remove_history: (a: Record<string, unknown>) => {
                asked.push(['remove', a]);
                history = history.filter((h) => h.link !== a.link);
                return null;
            },
        });
        await open({ tab: 'drive' });
        expect(within(row('drive:recent-1')!).queryByText('Upload the rest')).toBeNull();
        fireEvent.click(within(row('drive:recent-0')!).getByText('Upload the rest'));
        await settle();
        expect(asked[0]).toEqual(['resume', expect.objectContaining({ link: 'https://drive/run' })]);
        fireEvent.click(within(row('drive:recent-1')!).getByText('Remove'));
        await settle();
        expect(asked[1]).toEqual(['remove', { link: 'https://drive/done' }]);
        expect(row('drive:recent-1')).toBeNull();
    });
});
