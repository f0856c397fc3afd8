// An AI assistant's edit over the bridge, answered in the main window: a small client reads
// ai-bridge.json from the instance's data folder and sends one request line, as the MCP server
// does; the card shows in the page, Allow waits a second (the page's timers run on Playwright's
// clock), and the client receives what the user chose. sqlite3 reads who wrote the change.
import { expect, test } from '@playwright/test';
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';

import { jpeg } from './fixtures';
import { dataDir, launch, seed, sqlite, state, stop, type Instance } from './serve';

let app: Instance | undefined;
let home = '';
const items: Record<string, number> = {};

const sql = (q: string) => sqlite(join(dataDir(home), 'library.sqlite'), q);

// One request line to the bridge; resolves with the reply line, parsed.
function sendEdit(library: string, request: Record<string, unknown>): Promise<unknown> {
    const info = JSON.parse(readFileSync(join(dataDir(home), 'ai-bridge.json'), 'utf8'));
    return new Promise((ok, fail) => {
        const socket = connect({ host: '127.0.0.1', port: info.port }, () => {
            socket.write(JSON.stringify({ v: 1, token: info.token, library, request }) + '\n');
        });
        let got = '';
        socket.setEncoding('utf8');
        socket.on('data', (chunk) => {
            got += chunk;
            const end = got.indexOf('\n');
            if (end < 0) return;
            socket.end();
            ok(JSON.parse(got.slice(0, end)));
        });
        socket.on('error', fail);
        socket.on('close', () => fail(new Error(`the bridge closed without a reply: ${JSON.stringify(got)}`)));
    });
}

test.describe.configure({ mode: 'serial' });
test.use({ viewport: { width: 1440, height: 900 } });

test.beforeAll(async () => {
    home = mkdtempSync(join(state().root, 'ai-confirm-'));
    const photos = join(home, 'photos');
    mkdirSync(photos);
    jpeg(photos, 'bride.jpg', 320, 240, 0);
    jpeg(photos, 'groom.jpg', 320, 240, 1);
    Object.assign(items, seed(home, [photos]));
    app = await launch(home);
    await expect.poll(() => existsSync(join(dataDir(home), 'ai-bridge.json')), { timeout: 20_000 }).toBe(true);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

test('the user allows one edit and declines the next', async ({ page }) => {
    test.setTimeout(90_000);
    await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    await page.clock.install();
    await page.goto(app!.base);
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', '2', { timeout: 20_000 });
    const library = (await page.locator('.main-window').getAttribute('data-library')) ?? '';
    expect(library).not.toBe('');
    // From here the page's time moves only when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);

    const id = items['bride.jpg'];
    const allowed = sendEdit(library, { op: 'setRating', ids: [id], rating: 4 });
    const dialog = page.getByRole('dialog');
    await expect(dialog.getByText('An AI assistant wants to edit your library')).toBeVisible({ timeout: 20_000 });
    // The dictionary's English says "1 item" for one item.
    await expect(dialog.getByText('Set 4 stars on 1 item', { exact: true })).toBeVisible();
    await expect(dialog.getByText('bride.jpg')).toBeVisible();
    await expect(dialog.getByText(`Library: ${library}`)).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Decline' })).toBeFocused();
    const allow = dialog.getByRole('button', { name: 'Allow' });
    await expect(allow).toBeDisabled();
    await page.screenshot({ path: test.info().outputPath('ai-confirm.png') });
    await page.clock.runFor(1000);
    await expect(allow).toBeEnabled();
    await allow.click();
    await expect(dialog).toHaveCount(0);
    expect(await allowed).toEqual({ status: 'done', changed: 1 });
    expect(sql(`select rating from items where id = ${id}`)).toBe('4');
    expect(sql('select actor from events order by rowid desc limit 1')).toBe('ai:mcp');

    const declined = sendEdit(library, { op: 'addTags', ids: [items['groom.jpg']], tags: ['veil'] });
    await expect(dialog.getByText('Add tag “veil” to 1 item')).toBeVisible({ timeout: 20_000 });
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    expect(await declined).toEqual({ status: 'declined', reason: 'the user pressed Decline' });
    expect(sql(`select count(*) from item_tags where item_id = ${items['groom.jpg']}`)).toBe('0');
});
