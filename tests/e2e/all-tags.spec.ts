// The All Tags page over serve mode, on a library of its own whose tags the test writes: Vietnamese
// names, an emoji tag, "#1", two groups sharing a tag and starred tags. The page is reached with
// the "nav.allTags" key.
import { expect, test, type APIRequestContext, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { solidJpegs } from './fixtures';
import { ipcCall, launch, seed, stop, type Instance } from './serve';

let app: Instance;
let lib = '';
const groupIds: Record<string, number> = {};

const TAGS = ['Đà Lạt', 'ảnh cưới', '🎉 tiệc', '#1', 'biển', 'Khách A', 'Khách B'];

const ipc = (request: APIRequestContext, cmd: string, args: Record<string, unknown> = {}) => ipcCall(request, app, lib, cmd, args);

test.describe.configure({ mode: 'serial' });

test.beforeAll(async ({ playwright }) => {
    test.setTimeout(120_000);
    const root = mkdtempSync(join(tmpdir(), 'kesta-all-tags-'));
    const photos = join(root, 'photos');
    solidJpegs([photos], 4);
    mkdirSync(join(root, 'home'));
    const items = Object.values(seed(join(root, 'home'), [photos]));
    app = await launch(join(root, 'home'));
    const request = await playwright.request.newContext();
    lib = (await ipc(request, 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    for (const [i, tag] of TAGS.entries()) await ipc(request, 'add_tags', { ids: items.slice(0, 1 + (i % items.length)), tags: [tag] });
    for (const name of ['Nơi chốn', 'Khách mời']) groupIds[name] = (await ipc(request, 'create_tag_group', { name, color: null })).id;
    await ipc(request, 'add_tags_to_group', { id: groupIds['Nơi chốn'], names: ['Đà Lạt', 'biển'] });
    await ipc(request, 'add_tags_to_group', { id: groupIds['Khách mời'], names: ['Đà Lạt', 'Khách A', 'Khách B'] });
    await ipc(request, 'set_tag_starred', { names: ['Đà Lạt', '#1'], starred: true });
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

async function openPage(page: Page) {
    await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    await page.goto(app.base);
    await expect(page.locator('main.content')).toBeVisible({ timeout: 20_000 });
    await page.locator('main.content').click({ position: { x: 400, y: 300 } });
    await page.keyboard.press('Control+Digit6');
    await expect(page.locator('[data-region="all-tags"] [data-tag]')).toHaveCount(TAGS.length, { timeout: 20_000 });
}

const chip = (page: Page, name: string) => page.locator(`[data-region="all-tags"] [data-tag="${name}"]`);
const selected = (page: Page) => page.locator('[data-region="all-tags"] .selected[data-tag]');
// The entry whose own label is the text (a submenu's entries sit inside their parent's row).
const menuItem = (page: Page, label: string) =>
    page.locator('.ctx-menu [role="menuitem"]').filter({ has: page.locator(`xpath=./span[@class="ctx-label" and normalize-space(.)="${label}"]`) });

test('sections, stars and the shared tag in both groups', async ({ page }) => {
    await openPage(page);
    await expect(page.locator('[data-section="l:D"] [data-tag]')).toHaveText([/Đà Lạt/]);
    await expect(page.locator('[data-section="l:#"] [data-tag]')).toHaveCount(2);
    await expect(chip(page, 'Đà Lạt').locator('.at-star')).toHaveCount(1);
    await page.locator('[data-nav="starred"]').click();
    await expect(page.locator('[data-region="all-tags"] [data-tag]')).toHaveCount(2);
    await page.locator('[data-nav="all"]').click();
    await page.locator('[data-region="tags-main"]').click({ button: 'right', position: { x: 5, y: 5 } });
    await menuItem(page, 'Group by').hover();
    await menuItem(page, 'Groups').click();
    await expect(page.locator('.at-section-title')).toHaveText(['Nơi chốn', 'Khách mời', 'Uncategorized']);
    await expect(page.locator(`[data-section="g:${groupIds['Khách mời']}"] [data-tag="Đà Lạt"]`)).toHaveCount(1);
    await expect(page.locator(`[data-section="g:${groupIds['Nơi chốn']}"] [data-tag="Đà Lạt"]`)).toHaveCount(1);
});

test('right-clicking an unselected tag while two others are selected leaves only it selected', async ({ page }) => {
    await openPage(page);
    await chip(page, 'biển').click({ modifiers: ['Control'] });
    await chip(page, 'Khách A').click({ modifiers: ['Control'] });
    await expect(selected(page)).toHaveCount(2);
    await chip(page, '#1').click({ button: 'right' });
    await expect(selected(page)).toHaveCount(1);
    await expect(selected(page)).toHaveAttribute('data-tag', '#1');
    await expect(menuItem(page, 'Remove Tag')).toBeVisible();
});

test('removing the chosen group switches the navigation to All', async ({ page, request }) => {
    await openPage(page);
    const row = page.locator(`[data-group="${groupIds['Khách mời']}"]`);
    await row.click();
    await expect(page.locator('[data-region="all-tags"] [data-tag]')).toHaveCount(3);
    await row.click({ button: 'right' });
    await menuItem(page, 'Remove').click();
    await page.getByRole('dialog').getByRole('button', { name: 'Remove Group' }).click();
    await expect(page.locator('[data-nav="all"]')).toHaveClass(/chosen/);
    await expect(row).toHaveCount(0, { timeout: 10_000 });
    await expect(page.locator('[data-region="all-tags"] [data-tag]')).toHaveCount(TAGS.length);
    const groups = await ipc(request, 'list_tag_groups');
    expect(groups.map((g: { name: string }) => g.name)).toEqual(['Nơi chốn']);
});

test('merge is disabled for six selected tags, offered for five with the first name, and sends all five', async ({ page }) => {
    const sent: { sources: string[]; target: string }[] = [];
    page.on('request', (r) => {
        if (r.method() === 'POST' && r.url().endsWith('/ipc/merge_tags')) sent.push(r.postDataJSON());
    });
    await openPage(page);
    const six = ['biển', 'Đà Lạt', 'ảnh cưới', '#1', 'Khách A', '🎉 tiệc'];
    for (const name of six) await chip(page, name).click({ modifiers: ['Control'] });
    await expect(selected(page)).toHaveCount(6);
    await chip(page, 'biển').click({ button: 'right' });
    await expect(menuItem(page, 'Merge 6 Tags')).toHaveAttribute('aria-disabled', 'true');
    await expect(menuItem(page, 'Merge 6 Tags')).toHaveAttribute('title', 'You can merge at most 5 tags at a time');
    await page.keyboard.press('Escape');
    await chip(page, '🎉 tiệc').click({ modifiers: ['Control'] });
    await expect(selected(page)).toHaveCount(5);
    await chip(page, 'Đà Lạt').click({ button: 'right' });
    await menuItem(page, 'Merge 5 Tags').click();
    const dialog = page.getByRole('dialog');
    await expect(dialog.locator('input')).toHaveValue('biển');
    await dialog.getByRole('button', { name: 'Merge Tags' }).click();
    await expect(dialog).toHaveCount(0);
    await expect.poll(() => sent.length, { timeout: 10_000 }).toBe(1);
    expect(sent[0]).toMatchObject({ sources: six.slice(0, 5), target: 'biển' });
    await expect(page.locator('[data-region="all-tags"] [data-tag]')).toHaveCount(TAGS.length - 4, { timeout: 10_000 });
});
