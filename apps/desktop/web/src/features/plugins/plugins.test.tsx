import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { MemoryTransport, setTransport } from '../../transport';
import { settle } from '../../testing/settle';
import { PluginDialogs } from './PluginDialogs';
import { PluginPermissionList } from './PluginPermissionList';
import { PluginTile } from './PluginTile';
import { ViewerPluginMenu } from './ViewerPluginMenu';
import { isLive, isPluginUsable, type PluginListing, type PluginManifest } from './pluginRules';
import { usePlugins, type PluginsModel } from './usePlugins';
import { BROKEN, INSPECTOR_ONLY, OFF, PINNED, REVIEW, listing, manifest } from './testListings';

let t: MemoryTransport;
let notices: string[];

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    notices = [];
    t = new MemoryTransport(true);
    setTransport(t);
});
afterEach(() => setTransport(null));

const calls = (cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const order = () => t.calls.map((c) => c.cmd).filter((c) => c !== 'list_libraries');

// The controller with its dialogs, over a memory application that lists `plugins`.
async function mount(plugins: PluginListing[], selected: number[] = []) {
    let list = plugins;
    t.handle('list_plugins', () => list);
    for (const c of ['run_plugin', 'plugin_selection_changed', 'stop_plugin', 'set_plugin_enabled', 'set_plugin_granted', 'set_plugin_pinned', 'uninstall_plugin', 'cancel_plugin_install'])
        t.handle(c, () => null);
    const out = { current: null as PluginsModel | null };
    function Harness() {
        const c = usePlugins((text) => notices.push(text), () => selected);
        out.current = c;
        return <PluginDialogs controller={c} />;
    }
    const view = render(<Harness />);
    await waitFor(() => expect(out.current!.plugins).toHaveLength(plugins.length));
    return {
        view,
        get c() {
            return out.current!;
        },
        relist(next: PluginListing[]) {
            list = next;
            act(() => t.emit('plugins-changed'));
        },
    };
}

describe('plug-in rules', () => {
    it.each([
        ['usable', listing(), true],
        ['off', OFF, false],
        ['not granted', listing({ granted: false }), false],
        ['needs review', listing({ needsReview: true }), false],
        ['broken', listing({ error: 'x' }), false],
    ])('isPluginUsable: %s', (_, p, usable) => expect(isPluginUsable(p)).toBe(usable));

    it('live: something this window runs, or a usable plug-in with an inspector', () => {
        expect(isLive([PINNED, OFF], new Set())).toBe(false);
        expect(isLive([PINNED], new Set(['pinned.one']))).toBe(true);
        expect(isLive([INSPECTOR_ONLY], new Set())).toBe(true);
        expect(isLive([{ ...INSPECTOR_ONLY, enabled: false }], new Set())).toBe(false);
    });

    it.each([
        [' zeta', 18, 'Z', 10],
        ['', 16, '?', 9],
        ['élan', 30, 'É', 17],
    ])('the tile of %j at %i px: %s in font %i', (name, size, letter, font) => {
        render(<PluginTile listing={{ manifest: manifest({ name }) }} size={size} />);
        const tile = screen.getByText(letter);
        expect(tile.style.width).toBe(`${size}px`);
        expect(tile.style.fontSize).toBe(`${font}px`);
    });
});

describe("the viewer's Plugin button", () => {
    it('is off without a run action', () => {
        render(<ViewerPluginMenu plugins={[PINNED]} />);
        expect((screen.getByRole('button', { name: 'Plugin' }) as HTMLButtonElement).disabled).toBe(true);
    });

    it('toggles its menu and closes it on Escape before the viewer sees the key', () => {
        let viewerKeys = 0;
        const count = () => void viewerKeys++;
        document.addEventListener('keydown', count);
        render(<ViewerPluginMenu plugins={[PINNED]} run={() => {}} />);
        const button = screen.getByRole('button', { name: 'Plugin' });
        fireEvent.click(button);
        expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Palette']);
        fireEvent.keyDown(document, { key: 'Escape' });
        expect(screen.queryByRole('menu')).toBeNull();
        expect(viewerKeys).toBe(0);
        fireEvent.click(button);
        fireEvent.click(button);
        expect(screen.queryByRole('menu')).toBeNull();
        document.removeEventListener('keydown', count);
    });
});

describe('permission list', () => {
    const shown = (m: Partial<PluginManifest>) => {
        const { container } = render(<PluginPermissionList manifest={manifest(m)} />);
        return container;
    };

    it('says so when nothing is asked and nothing runs in the background', () => {
        expect(shown({}).textContent).toBe('This plugin requests no permissions.');
    });

    it('lists the background service first, then the permissions in manifest order', () => {
        const c = shown({ permissions: ['tags.read', 'items.read'], window: { entry: 'a.html', service: true } });
        expect(c.querySelector('.plg-perms-label')!.textContent).toBe('This plugin requests these permissions:');
        expect([...c.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
            'Runs in the background when the app opens',
            'View tags',
            'View photos and photo info in the library',
        ]);
    });

    it('names the origins of "network" in bold without their scheme, with the warning', () => {
        const c = shown({ permissions: ['network'], network: ['https://api.example.com', 'https://cdn.example.org:8443'] });
        const li = c.querySelector('li')!;
        expect([...li.querySelectorAll('b')].map((b) => b.textContent)).toEqual(['api.example.com', 'cdn.example.org:8443']);
        expect(li.textContent).toBe('Send/receive data with: api.example.com, cdn.example.org:8443Photos may leave this computer.');
    });

    it('shows the plain network text without origins or warning when the list is empty', () => {
        const c = shown({ permissions: ['network'], network: [] });
        expect(c.querySelector('li')!.textContent).toBe('Send/receive data over the network');
        expect(c.querySelector('b, .plg-warning')).toBeNull();
    });

    it('shows markup in manifest texts as text', () => {
        render(<PluginDialogs controller={{ ...idle(), dialog: { kind: 'review', plugin: listing({}, { name: '<img src=x onerror=alert(1)>', description: '<b>bold</b>' }) } }} />);
        expect(document.querySelector('.modal img, .plg-summary-desc b')).toBeNull();
        expect(screen.getByText('<b>bold</b>')).toBeTruthy();
    });
});

function idle(): Pick<PluginsModel, 'dialog' | 'closeDialog' | 'confirmInstall' | 'cancelInstall' | 'confirmReview' | 'confirmUninstall'> {
    const nothing = () => {};
    return { dialog: null, closeDialog: nothing, confirmInstall: nothing, cancelInstall: nothing, confirmReview: nothing, confirmUninstall: nothing };
}

describe('run', () => {
    it.each([
        ['broken', BROKEN, 'Broken: manifest.json: missing field `name`'],
        ['off', OFF, 'Demo is turned off'],
        ['inspector-only', INSPECTOR_ONLY, 'Demo appears in the Inspector when you select jpg, png files'],
        ['inspector-less and window-less', listing({}, { window: null }), 'Demo appears in the Inspector when you select  files'],
    ])('%s: a notice and no run', async (_, p, text) => {
        const w = await mount([p]);
        act(() => w.c.run(p));
        await settle();
        expect(notices).toEqual([text]);
        expect(calls('run_plugin')).toEqual([]);
        expect(w.c.dialog).toBeNull();
    });

    it('a plug-in that needs review opens its review dialog with Cancel and Allow', async () => {
        const w = await mount([REVIEW]);
        act(() => w.c.run(REVIEW));
        expect(screen.getByRole('dialog').querySelector('h2')!.textContent).toBe('Permissions of “Newer”');
        expect(screen.getByText('Only enable plugins from sources you trust.')).toBeTruthy();
        expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Cancel', 'Allow']);
        expect(document.activeElement!.textContent).toBe('Allow');
        expect(calls('run_plugin')).toEqual([]);
    });

    it('a usable one runs and joins the running set; a refresh that finds it off drops it', async () => {
        const w = await mount([PINNED]);
        expect(w.c.live).toBe(false);
        act(() => w.c.run(PINNED));
        await waitFor(() => expect(w.c.live).toBe(true));
        expect(calls('run_plugin')).toEqual([{ id: 'pinned.one' }]);
        w.relist([{ ...PINNED, enabled: false }]);
        await waitFor(() => expect(w.c.live).toBe(false));
    });

    it('hands the selection over before the window opens, so its page reads it from the start', async () => {
        const w = await mount([PINNED], [9, 4]);
        act(() => w.c.run(PINNED));
        await waitFor(() => expect(calls('run_plugin')).toEqual([{ id: 'pinned.one' }]));
        expect(order()).toEqual(['list_plugins', 'plugin_selection_changed', 'run_plugin']);
        expect(calls('plugin_selection_changed')).toEqual([{ ids: [9, 4] }]);
        // A selection the application refuses still lets the plug-in run.
        t.handle('plugin_selection_changed', () => {
            throw 'no host';
        });
        act(() => w.c.run(PINNED));
        await waitFor(() => expect(calls('run_plugin')).toHaveLength(2));
    });

    it('a page that loads while a window is open counts it as running (serve mode after a reload)', async () => {
        t.drawn = [
            { label: 'plugin:pinned_one', kind: 'plugin', title: 'Palette', width: 400, height: 300, resizable: true, onTop: false, decorated: true, visible: true, src: 'http://x/' },
        ];
        const w = await mount([PINNED, OFF]);
        await waitFor(() => expect(w.c.live).toBe(true));
    });

    it('a failed run shows the command error under the plug-in name', async () => {
        const w = await mount([PINNED]);
        t.handle('run_plugin', () => {
            throw 'window busy';
        });
        act(() => w.c.run(PINNED));
        await waitFor(() => expect(notices).toEqual(['Could not run Palette: window busy']));
        expect(w.c.live).toBe(false);
    });
});

describe('install', () => {
    const STAGED = { stagingId: 'ab'.repeat(16), manifest: manifest({ name: 'Demo Frames', permissions: ['items.read'] }), replacesVersion: null };

    async function staged(answer: object = STAGED) {
        const w = await mount([]);
        t.handle('stage_plugin_install', () => answer);
        t.handle('commit_plugin_install', () => listing({}, { name: 'Demo Frames' }));
        t.dialogAnswers.push('/home/me/demo.zkplugin');
        act(() => w.c.install());
        await waitFor(() => expect(screen.getByRole('dialog')).toBeTruthy());
        return w;
    }

    it('picks a package, stages it and shows its asks; Allow commits it granted and says so', async () => {
        const w = await staged();
        expect(t.dialogs[0].options.filters).toEqual([{ name: 'Zelvik Ateln plugin', extensions: ['zkplugin'] }]);
        expect(calls('stage_plugin_install')).toEqual([{ path: '/home/me/demo.zkplugin' }]);
        const dialog = screen.getByRole('dialog');
        expect(dialog.querySelector('h2')!.textContent).toBe('Install plugin “Demo Frames”');
        expect(dialog.textContent).toContain('View photos and photo info in the library');
        expect(dialog.textContent).toContain('Only install plugins from sources you trust.');
        expect(dialog.textContent).not.toContain('Update from version');
        expect(document.activeElement!.textContent).toBe('Allow');
        const lists = calls('list_plugins').length;
        fireEvent.click(screen.getByText('Allow'));
        expect(screen.queryByRole('dialog')).toBeNull();
        await waitFor(() => expect(notices).toEqual(['Installed Demo Frames']));
        expect(calls('commit_plugin_install')).toEqual([{ stagingId: STAGED.stagingId, grant: true }]);
        await waitFor(() => expect(calls('list_plugins').length).toBe(lists + 1));
        expect(w.c.dialog).toBeNull();
        expect(calls('cancel_plugin_install')).toEqual([]);
    });

    it.each([
        ['1.2.0', 'Update from version 1.2.0.'],
        ['', null],
    ])('an update of version %j shows %j', async (v, line) => {
        await staged({ ...STAGED, replacesVersion: v });
        const shown = screen.queryByText(/Update from version/);
        expect(shown?.textContent ?? null).toBe(line);
    });

    it.each([
        ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
        ['Cancel', () => fireEvent.click(screen.getByText('Cancel'))],
    ])('%s drops the staged package and closes', async (_, close) => {
        const w = await staged();
        act(close);
        expect(screen.queryByRole('dialog')).toBeNull();
        expect(calls('cancel_plugin_install')).toEqual([{ stagingId: STAGED.stagingId }]);
        expect(calls('commit_plugin_install')).toEqual([]);
        expect(w.c.dialog).toBeNull();
    });

    it('a failed cancel is quiet; another dialog in its place drops the package too', async () => {
        const w = await staged();
        t.handle('cancel_plugin_install', () => {
            throw 'gone';
        });
        act(() => w.c.askUninstall(PINNED));
        expect(screen.getByRole('dialog').querySelector('h2')!.textContent).toBe('Uninstall “Palette”?');
        await settle();
        expect(calls('cancel_plugin_install')).toEqual([{ stagingId: STAGED.stagingId }]);
        expect(notices).toEqual([]);
    });

    it('a cancelled picker does nothing', async () => {
        const w = await mount([]);
        t.dialogAnswers.push(null);
        act(() => w.c.install());
        await settle();
        expect(t.dialogs).toHaveLength(1);
        expect(order().filter((c) => c !== 'list_plugins')).toEqual([]);
        expect(notices).toEqual([]);
    });

    it.each([
        ['staging', 'stage_plugin_install', 'Could not read the plugin package: the package is a symlink'],
        ['committing', 'commit_plugin_install', 'Could not install the plugin: package changed after the check'],
    ])('a failure in %s shows its notice with the error', async (_, cmd, text) => {
        const w = await mount([]);
        t.handle('stage_plugin_install', () => STAGED);
        t.handle('commit_plugin_install', () => listing());
        t.handle(cmd, () => {
            throw text.slice(text.indexOf(': ') + 2);
        });
        t.dialogAnswers.push('/p.zkplugin');
        act(() => w.c.install());
        if (cmd === 'commit_plugin_install') {
            await waitFor(() => expect(screen.getByRole('dialog')).toBeTruthy());
            fireEvent.click(screen.getByText('Allow'));
        }
        await waitFor(() => expect(notices).toEqual([text]));
        expect(screen.queryByRole('dialog')).toBeNull();
    });
});

describe('review and switching', () => {
    it('an approved plug-in offers revoking; Revoke stops it and drops it from the running set', async () => {
        const w = await mount([PINNED]);
        act(() => w.c.run(PINNED));
        await waitFor(() => expect(w.c.live).toBe(true));
        act(() => w.c.openPermissions(PINNED));
        const dialog = screen.getByRole('dialog');
        expect(dialog.textContent).toContain('Revoking permissions turns the plugin off.');
        expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Close', 'Revoke permissions']);
        fireEvent.click(screen.getByText('Revoke permissions'));
        expect(screen.queryByRole('dialog')).toBeNull();
        await waitFor(() => expect(w.c.live).toBe(false));
        expect(calls('set_plugin_granted')).toEqual([{ id: 'pinned.one', granted: false }]);
        expect(calls('stop_plugin')).toEqual([{ id: 'pinned.one' }]);
    });

    it('Allow in the review grants; a refused grant says why', async () => {
        const w = await mount([REVIEW]);
        act(() => w.c.toggleEnabled(REVIEW));
        fireEvent.click(screen.getByText('Allow'));
        await waitFor(() => expect(calls('set_plugin_granted')).toEqual([{ id: 'review.one', granted: true }]));
        expect(calls('stop_plugin')).toEqual([]);
        t.handle('set_plugin_granted', () => {
            throw 'not found';
        });
        act(() => w.c.openPermissions(REVIEW));
        fireEvent.click(screen.getByText('Allow'));
        await waitFor(() => expect(notices).toEqual(['Could not change permissions: not found']));
    });

    it('switching off waits for the stop, even a failed one, then turns it off', async () => {
        const w = await mount([PINNED]);
        act(() => w.c.run(PINNED));
        await waitFor(() => expect(w.c.live).toBe(true));
        let failStop = (_: unknown) => {};
        t.handle('stop_plugin', () => new Promise((_, reject) => (failStop = reject)));
        t.calls.length = 0;
        act(() => w.c.toggleEnabled(PINNED));
        await settle();
        expect(order()).toEqual(['stop_plugin']);
        failStop('no window');
        await waitFor(() => expect(w.c.live).toBe(false));
        expect(order().slice(0, 3)).toEqual(['stop_plugin', 'set_plugin_enabled', 'list_plugins']);
        expect(calls('set_plugin_enabled')).toEqual([{ id: 'pinned.one', enabled: false }]);
        expect(notices).toEqual([]);
    });

    it('an approved plug-in that is off is switched on without a dialog', async () => {
        const w = await mount([OFF]);
        act(() => w.c.toggleEnabled(OFF));
        await waitFor(() => expect(calls('set_plugin_enabled')).toEqual([{ id: 'off.one', enabled: true }]));
        expect(w.c.dialog).toBeNull();
    });

    it('uninstalling asks first, stops the plug-in and says it is gone', async () => {
        const w = await mount([PINNED]);
        act(() => w.c.askUninstall(PINNED));
        expect(screen.getByText('The plugin package and its own data will be deleted. Photos in the library are not touched.')).toBeTruthy();
        expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Cancel', 'Uninstall']);
        fireEvent.click(screen.getByText('Uninstall'));
        await waitFor(() => expect(notices).toEqual(['Removed Palette']));
        expect(order().filter((c) => c !== 'list_plugins')).toEqual(['stop_plugin', 'uninstall_plugin']);
        expect(w.c.dialog).toBeNull();
    });
});

describe('failures', () => {
    it.each([
        ['pin', 'set_plugin_pinned', (c: PluginsModel) => c.togglePin(PINNED), 'Could not pin: not found'],
        ['switch on', 'set_plugin_enabled', (c: PluginsModel) => c.toggleEnabled(OFF), 'Could not turn on: approve the plugin permissions first'],
        ['switch off', 'set_plugin_enabled', (c: PluginsModel) => c.toggleEnabled(PINNED), 'Could not turn off: not found'],
        ['uninstall', 'uninstall_plugin', (c: PluginsModel) => c.confirmUninstall(PINNED), 'Could not uninstall the plugin: io: busy'],
        ['plug-ins folder', 'reveal_plugins_dir', (c: PluginsModel) => c.revealDir(), 'Could not open the plugins folder: open: no such program'],
    ])('%s: the action, ": " and the error', async (_, cmd, act_, text) => {
        const w = await mount([PINNED, OFF]);
        t.handle(cmd, () => {
            throw text.slice(text.indexOf(': ') + 2);
        });
        act(() => act_(w.c));
        await waitFor(() => expect(notices).toEqual([text]));
    });

    it('a failed refresh keeps the list and tells nobody', async () => {
        const w = await mount([PINNED]);
        t.handle('list_plugins', () => {
            throw 'Hệ plugin chưa mở được';
        });
        act(() => t.emit('plugins-changed'));
        await settle();
        expect(w.c.plugins).toEqual([PINNED]);
        expect(notices).toEqual([]);
    });

    it('stops listening when the window goes', async () => {
        const w = await mount([]);
        const lists = calls('list_plugins').length;
        w.view.unmount();
        t.emit('plugins-changed');
        await settle();
        expect(calls('list_plugins').length).toBe(lists);
    });
});

describe('Pinterest', () => {
    it('opens with the first 20 selected items and the window texts', async () => {
        const ids = Array.from({ length: 25 }, (_, i) => i + 1);
        const w = await mount([], ids);
        t.handle('pinterest_open', () => null);
        act(() => w.c.pinterest());
        await waitFor(() => expect(calls('pinterest_open')).toHaveLength(1));
        const args = calls('pinterest_open')[0];
        expect(args.ids).toEqual(ids.slice(0, 20));
        expect(args.labels).toEqual({
            title: 'Pinterest Image Search',
            save: 'Save',
            saving: 'Saving…',
            savedShort: 'Saved',
            saved: 'Saved to Zelvik Ateln',
            duplicate: 'Already in your library',
            failed: 'Could not save',
            busy: 'Too fast, try again in a moment',
            open: 'Open in browser',
        });
        expect(notices).toEqual([]);
    });

    it('a missing command shows its error', async () => {
        const w = await mount([]);
        act(() => w.c.pinterest());
        await waitFor(() => expect(notices).toEqual(['Could not open the Pinterest window: Command pinterest_open not found']));
    });
});
