// An assistant's edit from zelvik-kesta-mcp to the running application: the MCP server is started
// with --allow-edits on the instance's data folder and spoken to over its stdio lines; the card
// shows in the page, Allow waits a second (the page's timers run on Playwright's clock), and the
// tool call returns what the user chose. sqlite3 reads who wrote the change.
import { expect, test } from '@playwright/test';
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { jpeg } from './fixtures';
import { appBinary, dataDir, launch, seed, sqlite, state, stop, type Instance } from './serve';

let app: Instance | undefined;
let mcp: ChildProcessWithoutNullStreams | undefined;
let home = '';
const items: Record<string, number> = {};
const pending = new Map<number, (message: Record<string, unknown>) => void>();
let nextId = 1;

const sql = (q: string) => sqlite(join(dataDir(home), 'library.sqlite'), q);

function startMcp(): void {
    const program = join(dirname(appBinary()), 'zelvik-kesta-mcp');
    mcp = spawn(program, ['--allow-edits', '--data-dir', dataDir(home)], { stdio: ['pipe', 'pipe', 'pipe'] });
    let buffered = '';
    mcp.stdout.setEncoding('utf8');
    mcp.stdout.on('data', (chunk: string) => {
        buffered += chunk;
        for (let end = buffered.indexOf('\n'); end >= 0; end = buffered.indexOf('\n')) {
            const message = JSON.parse(buffered.slice(0, end));
            buffered = buffered.slice(end + 1);
            pending.get(message.id)?.(message);
            pending.delete(message.id);
        }
    });
    mcp.stderr.resume();
}

function request(method: string, params: Record<string, unknown>): Promise<Record<string, unknown>> {
    const id = nextId++;
    return new Promise((ok) => {
        pending.set(id, ok);
        mcp!.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    });
}

// The tool's text and whether it is an error.
async function callTool(name: string, args: Record<string, unknown>): Promise<{ text: string; isError: boolean }> {
    const reply = await request('tools/call', { name, arguments: args });
    const result = reply.result as { content: { type: string; text: string }[]; isError: boolean };
    return { text: result.content.map((c) => c.text).join('\n'), isError: result.isError };
}

test.describe.configure({ mode: 'serial' });
test.use({ viewport: { width: 1440, height: 900 } });

test.beforeAll(async () => {
    home = mkdtempSync(join(state().root, 'mcp-edit-'));
    const photos = join(home, 'photos');
    mkdirSync(photos);
    jpeg(photos, 'bride.jpg', 320, 240, 0);
    jpeg(photos, 'groom.jpg', 320, 240, 1);
    Object.assign(items, seed(home, [photos]));
    app = await launch(home);
    await expect.poll(() => existsSync(join(dataDir(home), 'ai-bridge.json')), { timeout: 20_000 }).toBe(true);
    startMcp();
    await request('initialize', {
        protocolVersion: '2025-06-18',
        capabilities: {},
        clientInfo: { name: 'kesta-e2e', version: '1.0.0' },
    });
    mcp!.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
});

test.afterAll(async () => {
    mcp?.stdin.end();
    if (mcp?.pid) await stop(mcp.pid);
    if (app) await stop(app.pid);
});

test('an assistant sets a rating the user allows, then is declined', async ({ page }) => {
    test.setTimeout(90_000);
    await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    await page.clock.install();
    await page.goto(app!.base);
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', '2', { timeout: 20_000 });
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);

    const id = items['bride.jpg'];
    const allowed = callTool('set_rating', { ids: [id], rating: 4 });
    const dialog = page.getByRole('dialog');
    await expect(dialog.getByText('An AI assistant wants to edit your library')).toBeVisible({ timeout: 20_000 });
    await expect(dialog.getByText('Set 4 stars on 1 item', { exact: true })).toBeVisible();
    const allow = dialog.getByRole('button', { name: 'Allow' });
    await page.screenshot({ path: test.info().outputPath('mcp-edit.png') });
    await page.clock.runFor(1000);
    await expect(allow).toBeEnabled();
    await allow.click();
    await expect(dialog).toHaveCount(0);
    const done = await allowed;
    expect(done.isError).toBe(false);
    expect(JSON.parse(done.text)).toEqual({ approvedByUser: true, changed: 1, library: 'Zelvik' });
    expect(sql(`select rating from items where id = ${id}`)).toBe('4');
    expect(sql('select actor from events order by rowid desc limit 1')).toBe('ai:mcp');

    const declined = callTool('set_rating', { ids: [items['groom.jpg']], rating: 2 });
    await expect(dialog.getByText('Set 2 stars on 1 item', { exact: true })).toBeVisible({ timeout: 20_000 });
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    expect(await declined).toEqual({
        text: 'the user did not allow this change (the user pressed Decline). Do not retry unless asked.',
        isError: true,
    });
    expect(sql(`select rating from items where id = ${items['groom.jpg']}`)).not.toBe('2');
});
