// Counts with a folder locked, in plain serve mode: the source folder's count in the sidebar is
// the gallery's, the locked folder shows no size, the tags page counts only what can be seen and
// names no tag only the locked pictures carry, and the sidebar's number of tags is the page's.
import { expect, test } from '@playwright/test';
import { openMain, pageCall, plainLibrary, VIEWPORTS, type PlainLibrary } from './plain-serve';

let lib: PlainLibrary;
let key = '';
const all = { scope: { type: 'all' }, filter: { search: null, ratings: [], labels: [], tags: [], exts: [], shapes: [], excludeTags: [], excludeExts: [] }, sort: 'name', asc: true };

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
    test.setTimeout(120_000);
    lib = await plainLibrary('locked-counts', 'wedding', 10);
    key = (await pageCall(lib.app, 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    const ids = Object.values(lib.items);
    const folder = (await pageCall(lib.app, 'create_vfolder', { parentId: null, name: 'Riêng tư' })).id;
    // Four of the ten go into a locked folder; one tag is carried only by them.
    await pageCall(lib.app, 'add_to_vfolder', { id: folder, ids: ids.slice(0, 4), lib: key });
    await pageCall(lib.app, 'add_tags', { ids: ids.slice(0, 2), tags: ['bí mật'], lib: key });
    await pageCall(lib.app, 'add_tags', { ids: ids.slice(3, 6), tags: ['cô dâu'], lib: key });
    await pageCall(lib.app, 'vfolder_lock_set', { id: folder, password: 'khoá', hint: '', old: null });
});

test.afterAll(async () => {
    if (lib) await lib.close();
});

for (const size of VIEWPORTS)
    test(`at ${size.width}x${size.height} the sidebar counts what the gallery shows`, async ({ page }) => {
        await openMain(page, lib.app.base, size);
        const shown = await pageCall(lib.app, 'count_query', { query: all });
        expect(shown).toBe(6);
        await expect(page.locator('.g-card')).toHaveCount(6);
        const sidebar = page.locator('aside.sidebar');
        const source = sidebar.locator('.sb-row[data-kind="source"]').filter({ hasText: 'wedding' });
        await expect(source.locator('.sb-count')).toHaveText('6');
        await expect(sidebar.locator('.sb-row[data-kind="system"][data-key="all"] .sb-count')).toHaveText('6');
        // The locked folder is there to be unlocked, without its size.
        const locked = sidebar.locator('.sb-row').filter({ hasText: 'Riêng tư' });
        await expect(locked).toBeVisible();
        await expect(locked.locator('.sb-count')).toHaveCount(0);
        expect(await pageCall(lib.app, 'count_items', {})).toBe(6);
        await page.screenshot({ path: test.info().outputPath(`sidebar-${size.width}.png`) });

        // The tags page: the tag of the locked pictures is not there, the other counts two, and the
        // sidebar counts the one tag the page lists.
        const allTags = sidebar.locator('.sb-row[data-kind="system"][data-key="allTags"]');
        await expect(allTags.locator('.sb-count')).toHaveText('1');
        await allTags.click();
        const infos = await pageCall(lib.app, 'list_tag_infos', {});
        expect(infos.map((t: { name: string; count: number }) => [t.name, t.count])).toEqual([['cô dâu', 2]]);
        await expect(page.getByText('cô dâu').first()).toBeVisible();
        await expect(page.locator('.at-head')).toHaveText('1 tag');
        await expect(page.getByText('bí mật')).toHaveCount(0);
        await page.screenshot({ path: test.info().outputPath(`tags-${size.width}.png`) });
    });
