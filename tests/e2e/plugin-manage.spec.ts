// The plug-in management commands over serve mode, as the plug-ins view sends them: a package
// staged and committed with consent lists granted and on, the main window's event stream hears
// one "plugins-changed", the state file records the granted version, and a staging id serves one
// commit. reveal_plugins_dir makes a missing plug-ins folder and hands it to the file manager.
import { expect, test } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { dataDir, launch, serveCall, state, stop, type Instance } from './serve';

let app: Instance | undefined;
let home = '';

// A .zkplugin package: the manifest and its page at the top of a zip.
function zkplugin(file: string, version: string): void {
    const manifest = JSON.stringify({
        manifestVersion: 1,
        id: 'demo.frames',
        name: 'Frames',
        version,
        permissions: ['items.read'],
        window: { entry: 'index.html' },
    });
    const script =
        'import sys, zipfile\n' +
        'with zipfile.ZipFile(sys.argv[1], "w") as z:\n' +
        '    z.writestr("zelvik-plugin.json", sys.argv[2])\n' +
        '    z.writestr("index.html", "<p>frames</p>")\n';
    execFileSync('python3', ['-c', script, file, manifest]);
}

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
    home = mkdtempSync(join(state().root, 'plugin-manage-'));
    app = await launch(home);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

test('a staged package installs once, granted and on, with one plugins-changed', async ({ page }) => {
    const pkg = join(home, 'demo.zkplugin');
    zkplugin(pkg, '1.0.0');

    await page.goto(app!.base + 'session');
    await page.evaluate(
        (base) =>
            new Promise<void>((ok) => {
                const w = window as unknown as { changes: number };
                w.changes = 0;
                const source = new EventSource(base + 'events');
                source.addEventListener('plugins-changed', () => (w.changes += 1));
                source.addEventListener('open', () => ok());
            }),
        app!.base,
    );
    const changes = () => page.evaluate(() => (window as unknown as { changes: number }).changes);

    const staged = (await serveCall(app!, 'stage_plugin_install', { path: pkg })) as {
        stagingId: string;
        replacesVersion: string | null;
    };
    expect(staged.stagingId).toMatch(/^[0-9a-f]{32}$/);
    expect(staged.replacesVersion).toBeNull();
    expect(await serveCall(app!, 'list_plugins')).toEqual([]);

    const listing = (await serveCall(app!, 'commit_plugin_install', { stagingId: staged.stagingId, grant: true })) as {
        granted: boolean;
        enabled: boolean;
        needsReview: boolean;
        dir: string;
    };
    expect(listing).toMatchObject({ granted: true, enabled: true, needsReview: false });
    expect(listing.dir).toBe(join(dataDir(home), 'plugins', 'demo.frames'));
    await expect.poll(changes).toBe(1);

    const stateFile = readFileSync(join(dataDir(home), 'plugins', 'state.json'), 'utf8');
    expect(stateFile).toContain('"grantedForVersion": "1.0.0"');

    expect(await serveCall(app!, 'commit_plugin_install', { stagingId: staged.stagingId, grant: true })).toBe(
        'error: not found',
    );
    expect(await serveCall(app!, 'set_plugin_enabled', { id: 'demo.none', enabled: true })).toBe('error: not found');
    // Refusals send nothing: one more change shows that the stream still counts.
    expect(await serveCall(app!, 'set_plugin_pinned', { id: 'demo.frames', pinned: true })).toBeNull();
    await expect.poll(changes).toBe(2);
});

test('reveal_plugins_dir makes the plug-ins folder and shows it', async ({ request }) => {
    const plugins = join(dataDir(home), 'plugins');
    rmSync(plugins, { recursive: true, force: true });
    expect(await serveCall(app!, 'reveal_plugins_dir')).toBeNull();
    expect(existsSync(plugins) && statSync(plugins).isDirectory()).toBe(true);
    const opened = await (await request.get(app!.base + '__test/calls?op=open_path')).json();
    expect(opened).toContainEqual({ path: plugins });
});
