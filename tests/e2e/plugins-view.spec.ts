// The plug-ins view in serve mode at 1440 × 900 (the review also at 1024 × 700): the toolbar's panel with and without plug-ins,
// the item menu and the viewer, installing a package picked through the dialog queue, switching
// a plug-in off, a plug-in that needs review, and a pinned tile that runs its plug-in. The
// plug-ins are written into the data folder before the start, as an installation leaves them; the
// package is zipped by the test.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { jpeg } from './fixtures';
import { dataDir, launch, seed, serveCall, state, stop, type Instance } from './serve';

interface Manifest {
    id: string;
    name: string;
    version: string;
    permissions: string[];
    network?: string[];
}

const manifestText = (m: Manifest) => JSON.stringify({ manifestVersion: 1, network: [], window: { entry: 'index.html' }, ...m });

function writePlugin(folder: string, m: Manifest): void {
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'index.html'), `<p>${m.name}</p>`);
    writeFileSync(join(folder, 'zelvik-plugin.json'), manifestText(m));
}

// A .zkplugin package: the plug-in's files at the top of a zip.
function zkplugin(path: string, m: Manifest): void {
    const script = [
        'import sys, zipfile',
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:",
        "    z.writestr('zelvik-plugin.json', sys.argv[2])",
        "    z.writestr('index.html', '<p>frames</p>')",
    ].join('\n');
    execFileSync('python3', ['-c', script, path, manifestText(m)]);
}

// An instance of one photo with `setUp` run on its data folder before the start.
function instance(prefix: string, setUp: (data: string, home: string) => void = () => {}) {
    const it: { app?: Instance; home: string } = { home: '' };
    test.beforeAll(async () => {
        it.home = mkdtempSync(join(state().root, prefix));
        const photos = join(it.home, 'photos');
        mkdirSync(photos);
        jpeg(photos, 'one.jpg', 640, 480, 1);
        jpeg(photos, 'two.jpg', 640, 480, 2);
        seed(it.home, [photos]);
        setUp(dataDir(it.home), it.home);
        it.app = await launch(it.home);
    });
    test.afterAll(async () => {
        if (it.app) await stop(it.app.pid);
    });
    return it;
}

async function open(page: Page, app: Instance): Promise<void> {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    await page.goto(app.base);
    await expect(page.locator('.g-card')).toHaveCount(2, { timeout: 20_000 });
}

// The management commands answer "Command … not found" until they are built.
async function skipWithoutCommands(app: Instance): Promise<void> {
    const answer = await serveCall(app, 'list_plugins');
    test.skip(typeof answer === 'string' && answer.includes('not found'), 'the plug-in management commands are not in this build');
}

const panel = (page: Page) => page.locator('.plg-panel');
const row = (page: Page, id: string) => panel(page).locator(`.plg-row[data-plugin="${id}"]`);

test.describe('without plug-ins', () => {
    test.describe.configure({ mode: 'serial' });
    const empty = instance('plugins-empty-');

    test('P opens the panel with installing and the folder, and no Pinterest window in a tab', async ({ page }) => {
        await open(page, empty.app!);
        await page.locator('.g-card').first().click();
        await page.keyboard.press('p');
        await expect(panel(page)).toBeVisible();
        const entries = await panel(page)
            .locator('.plg-row, [role="separator"]')
            .evaluateAll((els) => els.map((e) => (e.getAttribute('role') === 'separator' ? '—' : e.textContent)));
        // A tab cannot hold the Pinterest site beside its side panel: the page does not offer it.
        expect(entries).toEqual(['Install Plugin…', 'Show Plugins Folder']);
        // 280 px wide, 6 px under the button, its right edge on the button's.
        const button = await page.getByRole('button', { name: 'Plugin (P)' }).boundingBox();
        const box = await panel(page).boundingBox();
        expect(Math.round(box!.width)).toBe(280);
        expect(Math.round(box!.y - (button!.y + button!.height))).toBe(6);
        expect(Math.round(box!.x + box!.width)).toBe(Math.round(button!.x + button!.width));
        await expect(panel(page).locator('.plg-pinterest')).toHaveCount(0);
        await page.screenshot({ path: test.info().outputPath('plugins-panel-empty.png') });
        await page.keyboard.press('Escape');
        await expect(panel(page)).toHaveCount(0);
    });

    test('the item menu has no Plugin submenu; the viewer says no plug-in has a window', async ({ page }) => {
        await open(page, empty.app!);
        const card = page.locator('.g-card').first();
        await card.click({ button: 'right' });
        await expect(page.locator('.ctx-menu').first()).toBeVisible();
        await expect(page.locator('.ctx-menu .ctx-label', { hasText: /^Plugin$/ })).toHaveCount(0);
        await page.keyboard.press('Escape');
        await card.dblclick();
        await page.getByRole('button', { name: 'Plugin', exact: true }).click();
        const entry = page.getByRole('menu').getByRole('menuitem');
        await expect(entry).toHaveText('No plugins with a window installed');
        await expect(entry).toBeDisabled();
        await page.screenshot({ path: test.info().outputPath('plugins-viewer-menu.png') });
    });

    test('installing a picked package shows its asks; Allow installs it, Disable dims it', async ({ page }) => {
        await skipWithoutCommands(empty.app!);
        const pkg = join(empty.home, 'demo.zkplugin');
        zkplugin(pkg, { id: 'demo.frames', name: 'Demo Frames', version: '1.0.0', permissions: ['items.read', 'network'], network: ['https://api.example.com'] });
        await open(page, empty.app!);
        expect((await page.request.post(empty.app!.base + '__test/dialog', { data: { answers: [pkg] } })).status()).toBe(200);
        await page.getByRole('button', { name: 'Plugin (P)' }).click();
        await panel(page).getByText('Install Plugin…').click();
        const dialog = page.getByRole('dialog');
        await expect(dialog.locator('h2')).toHaveText('Install plugin “Demo Frames”');
        await expect(dialog.locator('li')).toHaveText([
            'View photos and photo info in the library',
            'Send/receive data with: api.example.comPhotos may leave this computer.',
        ]);
        await expect(dialog.getByRole('button', { name: 'Allow' })).toBeFocused();
        // In a browser the dialog says what the browser's own tools still do with a plug-in's page.
        await expect(dialog.locator('[data-note="browser"]')).toContainText("not the browser's own tools");
        await page.screenshot({ path: test.info().outputPath('plugins-install.png') });
        await dialog.getByRole('button', { name: 'Allow' }).click();
        await expect(page.locator('.toasts')).toContainText('Installed Demo Frames');
        await page.getByRole('button', { name: 'Plugin (P)' }).click();
        await expect(row(page, 'demo.frames')).toContainText('Demo Frames');
        await row(page, 'demo.frames').click({ button: 'right' });
        await page.locator('.ctx-menu').getByText('Disable', { exact: true }).click();
        await expect(row(page, 'demo.frames').locator('.plg-label')).toHaveText(['Disabled']);
        await expect(row(page, 'demo.frames')).toHaveClass(/dim/);
    });
});

test.describe('with installed plug-ins', () => {
    test.describe.configure({ mode: 'serial' });
    const installed = instance('plugins-installed-', (data) => {
        const plugins = join(data, 'plugins');
        writePlugin(join(plugins, 'review.one'), { id: 'review.one', name: 'Newer', version: '2.0.0', permissions: ['items.read', 'tags.read'] });
        writePlugin(join(plugins, 'pin.one'), { id: 'pin.one', name: 'Palette', version: '1.0.0', permissions: ['items.read'] });
        writeFileSync(
            join(plugins, 'state.json'),
            JSON.stringify({
                // Granted before it asked for tags: it needs review.
                'review.one': { enabled: true, grantedPermissions: ['items.read'], grantedForVersion: '1.0.0' },
                'pin.one': { enabled: true, pinned: true, grantedPermissions: ['items.read'], grantedForVersion: '1.0.0' },
            }),
        );
    });

    test('a plug-in that needs review shows Disabled and Review; Enable opens its review', async ({ page }) => {
        await skipWithoutCommands(installed.app!);
        await open(page, installed.app!);
        await page.getByRole('button', { name: 'Plugin (P)' }).click();
        await expect(row(page, 'review.one').locator('.plg-label')).toHaveText(['Disabled', 'Review']);
        await row(page, 'review.one').click({ button: 'right' });
        await page.locator('.ctx-menu').getByText('Enable', { exact: true }).click();
        const dialog = page.getByRole('dialog');
        await expect(dialog.locator('h2')).toHaveText('Permissions of “Newer”');
        await expect(dialog.getByRole('button')).toHaveText(['Cancel', 'Allow']);
        const note = dialog.locator('[data-note="browser"]');
        await expect(note).toContainText("not the browser's own tools");
        await page.screenshot({ path: test.info().outputPath('plugins-review.png') });
        // At the small size the whole note and both buttons stay in view.
        await page.setViewportSize({ width: 1024, height: 700 });
        await expect(note).toBeInViewport({ ratio: 1 });
        await expect(dialog.getByRole('button', { name: 'Allow' })).toBeInViewport({ ratio: 1 });
        await page.screenshot({ path: test.info().outputPath('plugins-review-1024.png') });
    });

    test('a pinned plug-in has a 16 px tile in the toolbar whose click runs it', async ({ page }) => {
        await skipWithoutCommands(installed.app!);
        const runs: unknown[] = [];
        page.on('request', (r) => {
            if (new URL(r.url()).pathname.endsWith('/ipc/run_plugin')) runs.push(r.postDataJSON());
        });
        await open(page, installed.app!);
        const tile = page.locator('.tb-pinned');
        await expect(tile).toHaveAttribute('title', 'Palette');
        expect(await tile.locator('.plg-tile').evaluate((el) => getComputedStyle(el).width)).toBe('16px');
        await tile.click();
        await expect.poll(() => runs).toEqual([{ id: 'pin.one' }]);
    });
});
