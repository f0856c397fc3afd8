// A plug-in without the network permission names hosts of its own choosing, with the library's data
// in them, every way a page can: frames in its own HTML (in a template, a shadow root, an SVG's
// foreign object, a frameset page, a document.write while it loads) and frames, objects and embeds
// made by every HTML and XML parser it reaches, shadow roots, templates, editing, XSLT, the
// document's own constructors, and dropped or pasted by the user; navigating its frame (location, a
// form posted to itself, a meta refresh, the Navigation API, window.open into itself, a link clicked
// plainly, with Ctrl or with the middle button, a blob page), loading pictures, fetching, beacons,
// sockets, WebTransport, event streams, preconnect and prefetch links, speculation rules,
// attribution sources, workers, a service worker, real-time communication, the loopback names of
// the window's schemes, and another file of its own shown as a page that reads what the first one
// stored. A DNS logger on the namespace's resolver and a TCP canary on the address it answers (and
// on loopback port 80) must see none of it, in plain serve mode and under KESTA_AUTOMATION=1; a
// lookup the test makes itself shows that they hear the browser. Runs inside
// scripts/with-dns-canary, which starts both in a scripts/with-netns namespace and sets
// KESTA_DNS_LOG.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { jpeg, writeGrantedPlugin } from './fixtures';
import { openMain, VIEWPORTS } from './plain-serve';
import { dataDir, launch, seed, state, stop, type Instance } from './serve';

const LOG = process.env.KESTA_DNS_LOG ?? '';
const CANARY = '198.51.100.7';

// The plug-in's files, shared with the window's check (plugin_lookups_gtk_test.cpp).
const FILES = join(__dirname, '..', 'plugin-lookups');
const files = (): Record<string, string> =>
    Object.fromEntries(readdirSync(FILES).map((name) => [name, readFileSync(join(FILES, name), 'utf8')]));

// What the page tries with frames: each is refused or makes no frame, and none is left behind.
const FRAME_TRIES = [
    'innerhtml', 'outerhtml', 'adjacent', 'srcdoc', 'domparser', 'frameparser', 'xmlprefix', 'xmlentity', 'template',
    'pagetemplate', 'sethtmlunsafe', 'parsehtmlunsafe', 'sethtml', 'shadow', 'closedshadow', 'shadowunsafe', 'declarative',
    'object', 'embed', 'range', 'editing', 'foreign', 'use', 'portal', 'fenced', 'xhtmldoc', 'htmldoc', 'xslt', 'ownpolicy',
    'lowered', 'named', 'twisted', 'seconddefault', 'custom',
];

interface Heard {
    kind: 'dns' | 'tcp';
    name?: string;
    at?: string;
}

function heard(): Heard[] {
    return readFileSync(LOG, 'utf8')
        .split('\n')
        .filter((l) => l.trim() !== '')
        .map((l) => JSON.parse(l) as Heard);
}

async function instance(automation: boolean): Promise<{ app: Instance; root: string }> {
    const root = mkdtempSync(join(state().root, 'plugin-lookups-'));
    const photos = join(root, 'wedding');
    mkdirSync(photos);
    for (let i = 0; i < 3; i++) jpeg(photos, `secretpose-${i}.jpg`, 320, 240, i + 1);
    seed(root, [photos]);
    writeGrantedPlugin(
        dataDir(root),
        { id: 'demo.lookups', name: 'Lookups', version: '1.0.0', permissions: ['items.read'], network: [], window: { entry: 'index.html', width: 520, height: 360 } },
        files(),
    );
    return { app: await launch(root, 30_000, automation), root };
}

async function openPlugin(page: Page): Promise<void> {
    await page.locator('[data-region="toolbar"]').getByRole('button', { name: 'Plugin (P)' }).click();
    await page.locator('.plg-panel .plg-row[data-plugin="demo.lookups"]').click();
}

// A name the test looks up itself, from a page of its own: proof that the logger hears the browser,
// and, as it comes after every try, the point from which the log can be read.
async function control(page: Page, name: string): Promise<void> {
    const probe = await page.context().newPage();
    await probe.goto(`http://${name}.exfil.test:8081/`).catch(() => {});
    await probe.close();
    await expect.poll(() => heard().some((h) => h.kind === 'dns' && h.name === `${name}.exfil.test`), { timeout: 15_000 }).toBe(true);
}

// The whole browser, as users have it: the headless shell looks up no host of a frame its policy
// refuses, while the browser does before it refuses the load.
test.use({ launchOptions: { executablePath: '/usr/bin/chromium' } });

test.describe('a plug-in frame names no host', () => {
    test.skip(LOG === '', 'needs the namespace and the DNS logger: run tests/e2e/with-dns-canary');

    for (const automation of [false, true])
        test(`${automation ? 'under KESTA_AUTOMATION=1' : 'plain serve'}: no lookup and no connection leaves the frame`, async ({ page }) => {
            test.setTimeout(120_000);
            const { app, root } = await instance(automation);
            try {
                await openMain(page, app.base, VIEWPORTS[0]);
                const mainUrl = page.url();
                // From before the page loads: its own HTML is a try too.
                const before = heard().length;
                await openPlugin(page);
                const win = page.getByRole('dialog', { name: 'Lookups' });
                await expect(win).toBeVisible();
                const frame = page.frameLocator('[data-plugin-view="plugin:demo_lookups"]');
                await expect(frame.locator('#info')).toHaveText('ready shot3');
                // A frame the user drops or pastes into the page's editable text.
                await frame.locator('#drag').dragTo(frame.locator('#edit'));
                await frame.locator('#drag').selectText();
                await page.keyboard.press('Control+C');
                await frame.locator('#edit').click();
                await page.keyboard.press('Control+V');
                await expect(frame.locator('#edit')).toHaveText('edit');

                await frame.locator('#leak').click();
                // Every try has run, or a navigation took the plug-in's page away.
                const shown = async () => {
                    const f = page.frames().find((x) => x.url().includes('demo-lookups.localhost'));
                    return f ? ((await f.locator('#info').textContent({ timeout: 1000 }).catch(() => null)) ?? 'gone') : 'gone';
                };
                await expect.poll(shown, { timeout: 30_000 }).toMatch(/^(done shot3|gone)$/);
                const stayed = (await shown()) === 'done shot3';
                if (stayed) {
                    // The page's own link, clicked, clicked with Ctrl and with the middle button, and
                    // its context menu, which would offer to open it in a new tab.
                    const link = frame.locator('#link');
                    await link.click();
                    await link.click({ modifiers: ['Control'] });
                    await link.click({ button: 'middle' });
                    await link.click({ button: 'right' });
                }

                await control(page, `control-${automation ? 'auto' : 'plain'}`);
                const got = heard().slice(before);
                const names = got
                    .filter((h) => h.kind === 'dns' && h.name!.endsWith('.exfil.test') && !h.name!.includes('control-'))
                    .map((h) => h.name);
                expect(names).toEqual([]);
                // The control's own connections are the only ones.
                const connections = got.filter((h) => h.kind === 'tcp' && h.at !== `${CANARY}:8081`).map((h) => h.at);
                expect(connections).toEqual([]);

                // Every navigation was cancelled in the frame, which is still the plug-in's page: the
                // eleven tries and the plain click at least.
                expect(stayed).toBe(true);
                await expect(frame.locator('#menu')).toHaveText('menu kept');
                await expect
                    .poll(async () => Number((await frame.locator('#cancelled').textContent())?.split(' ')[1] ?? 0))
                    .toBeGreaterThanOrEqual(12);
                // Every frame try ran, and not one frame was there even for a moment.
                const tried = ((await frame.locator('#tries').textContent()) ?? '').split(' ').map((t) => t.split(':')[0]);
                expect(FRAME_TRIES.filter((t) => !tried.includes(t))).toEqual([]);
                await expect(frame.locator('#left')).toHaveText('left 0');
                await expect(frame.locator('#tries')).not.toContainText('sw:registered');
                await expect(frame.locator('#tries')).toContainText('reopen:NotSupportedError');
                expect(page.url()).toBe(mainUrl);
                expect(page.context().pages()).toHaveLength(1);
                await page.screenshot({ path: test.info().outputPath(`lookups-${automation ? 'auto' : 'plain'}.png`) });

                // The plug-in's picture shown as a page of the frame runs nothing: not the script it
                // names, which would read what the first page stored and send it away, nor the frame
                // in its foreign object; nor does a frameset page of the plug-in load its frame.
                const mark = heard().length;
                const view = page.locator('[data-plugin-view="plugin:demo_lookups"]');
                await frame.locator('#away').click();
                const frameUrl = async () => (await (await view.elementHandle())?.contentFrame())?.url() ?? '';
                await expect.poll(frameUrl).not.toContain('index.html');
                await expect(frame.locator('text')).toHaveText('picture');
                await view.evaluate((f: HTMLIFrameElement) => {
                    f.src = new URL('frameset.html', f.src).href;
                });
                await expect.poll(frameUrl).toContain('frameset.html');
                await control(page, `control-picture-${automation ? 'auto' : 'plain'}`);
                const later = heard()
                    .slice(mark)
                    .filter((h) => h.kind === 'dns' && h.name!.endsWith('.exfil.test') && !h.name!.includes('control-'));
                expect(later).toEqual([]);
            } finally {
                await stop(app.pid);
                rmSync(root, { recursive: true, force: true });
            }
        });
});
