// The culling results while browsing, over serve mode: twelve JPEG shots, six with a CR3 beside
// them, whose analysis rows the test writes with sqlite3 so that they form a burst of four, a
// similar group of three and single shots (no model pack involved). The source folder shows the
// results bar with the counts of those rows, stacks the burst, keeps a JPG together with its RAW,
// and picks exactly three.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { jpeg } from './fixtures';
import { dataDir, ipcCall, launch, seed, sqlite, state, stop, type Instance } from './serve';

const top = resolve(__dirname, '../..');
const en: Record<string, string> = JSON.parse(readFileSync(join(top, 'apps/desktop/web/src/i18n/en.json'), 'utf8'));
// A text of the page as the English dictionary words it.
const text = (key: string, values: Record<string, string> = {}) =>
    (en[key] ?? key).replace(/\{(\w+)\}/g, (whole, name: string) => values[name] ?? whole);
const pattern = (key: string, values: Record<string, string> = {}) =>
    new RegExp(
        text(key, values)
            .replace(/[.*+?^$()|[\]\\]/g, '\\$&')
            .replace(/\\?\{\w+\\?\}/g, '\\d+'),
    );

let app: Instance;
let home = '';
let lib = '';
const items: Record<string, number> = {};

const sql = (query: string): string => sqlite(join(dataDir(home), 'library.sqlite'), query);

// One analysis row's facts: a camera, a capture time, a look (the two image hashes) and how sharp
// and well exposed the shot is.
function facts(o: { at: number | null; look: bigint; sharp: number; exposure: number; luma?: number }): string {
    const exif = { ...(o.at === null ? {} : { capturedAtMs: o.at }), cameraMake: 'Zelvik', cameraModel: 'E2E Camera', orientation: 1 };
    const luma = o.luma ?? 0.5;
    const body = {
        exif,
        metrics: {
            sharpness: { global: o.sharp, peak: o.sharp, motionBlur: 0.05, score: o.sharp },
            exposure: { meanLuma: luma, medianLuma: luma, highlightsClipped: 0, shadowsClipped: luma < 0.2 ? 0.4 : 0, contrast: 0.5, score: o.exposure },
            hashes: { phash: 0, dhash: 0 },
        },
        faces: [],
        edge: 1440,
    };
    // The hashes are unsigned 64-bit: written as decimal digits, past what a JSON number in script keeps.
    return JSON.stringify(body).replace('"phash":0,"dhash":0', `"phash":${o.look},"dhash":${o.look}`);
}

const T = Date.parse('2026-06-06T09:00:00Z');
const LOOKS = [0x0000000000000000n, 0xffffffff00000000n, 0x00000000ffffffffn, 0xffff0000ffff0000n, 0x0000ffff0000ffffn, 0xf0f0f0f0f0f0f0f0n, 0x0f0f0f0f0f0f0f0fn];
// Per shot 1 to 12: its capture time, look, sharpness and exposure.
const SHOTS = [
    // The burst: four frames a second apart.
    ...[0, 1, 2, 3].map((k) => ({ at: T + k * 1000, look: LOOKS[0], sharp: 0.9 - k * 0.05, exposure: 0.9 })),
    // The similar group: three frames 2.5 s apart, a quarter of an hour later.
    ...[0, 1, 2].map((k) => ({ at: T + 1_000_000 + k * 2500, look: LOOKS[1], sharp: 0.85 - k * 0.05, exposure: 0.85 })),
    // Single shots in moments of their own: a blurry one, a dark one, two fine ones, one without a time.
    { at: T + 2_000_000, look: LOOKS[2], sharp: 0.02, exposure: 0.8 },
    { at: T + 3_000_000, look: LOOKS[3], sharp: 0.8, exposure: 0.01, luma: 0.04 },
    { at: T + 4_000_000, look: LOOKS[4], sharp: 0.88, exposure: 0.9 },
    { at: T + 5_000_000, look: LOOKS[5], sharp: 0.8, exposure: 0.88 },
    { at: null, look: LOOKS[6], sharp: 0.82, exposure: 0.86 },
];
const name = (i: number) => `shot-${String(i + 1).padStart(2, '0')}`;

test.describe.configure({ mode: 'serial' });
test.use({ viewport: { width: 1440, height: 900 } });

test.beforeAll(async ({ playwright }) => {
    test.setTimeout(120_000);
    home = mkdtempSync(join(state().root, 'cull-results-'));
    const photos = join(home, 'Shoot');
    mkdirSync(photos);
    for (let i = 0; i < 12; i++) {
        jpeg(photos, `${name(i)}.jpg`, 160, 120, i % 9);
        if (i < 6)
            execFileSync('python3', [
                join(top, 'tests/fixtures/make_cr3.py'),
                join(photos, `${name(i)}.cr3`),
                '--thmb-jpeg',
                `${join(photos, `${name(i)}.jpg`)}:160x120`,
                '--prvw-jpeg',
                `${join(photos, `${name(i)}.jpg`)}:160x120`,
            ]);
    }
    Object.assign(items, seed(home, [photos]));
    app = await launch(home);
    const request = await playwright.request.newContext();
    lib = (await ipcCall(request, app, lib, 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    const folderId = Number(sql('SELECT id FROM folders LIMIT 1'));
    // The culling tables are made by the first culling command.
    await ipcCall(request, app, lib, 'cull_get_settings', { folderId });
    const rows = SHOTS.map((s, i) => {
        // The RAW is the photo when there is one, its JPG the companion.
        const id = items[`${name(i)}.${i < 6 ? 'cr3' : 'jpg'}`];
        return `(${id}, 1, 0, 'e2e', '${facts(s)}', NULL, 0)`;
    });
    sql(`INSERT INTO cull_analysis(item_id, size, mtime_ms, models, facts_json, embedding, analyzed_at_ms) VALUES ${rows.join(',')}`);
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

const bar = (page: Page) => page.locator('[data-region="cull-results"]');
const value = (page: Page, v: string) => bar(page).locator(`[data-value="${v}"]`);

test('the results bar counts, stacks, keeps a JPG with its RAW and picks exactly three', async ({ page, request }) => {
    test.setTimeout(90_000);
    await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    await page.goto(app.base);
    await page.locator('.sb-row[data-kind="source"]', { hasText: 'Shoot' }).first().click();
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', '18', { timeout: 20_000 });

    // The counts of the seeded rows, as the results command gives them (files, companions included).
    const folderId = Number(sql('SELECT id FROM folders LIMIT 1'));
    const results = await ipcCall(request, app, lib, 'cull_results', { folderId, subDir: '', recursive: true, settings: null });
    expect(results.photos).toHaveLength(12);
    expect(results.groups.map((g: { kind: string; itemIds: number[] }) => [g.kind, g.itemIds.length])).toEqual([
        ['burst', 4],
        ['similar', 3],
    ]);
    const files = (v: string) =>
        results.photos
            .filter((p: { verdict: string }) => p.verdict === v)
            .reduce((n: number, p: { companionIds: number[] }) => n + 1 + p.companionIds.length, 0);
    await expect(bar(page)).toBeVisible({ timeout: 15_000 });
    for (const v of ['keep', 'maybe', 'reject']) await expect(value(page, v).locator('b')).toHaveText(String(files(v)));
    await expect(value(page, 'grouped')).toHaveText(text('ai.groupsN', { n: '2' }));
    await page.screenshot({ path: test.info().outputPath('cull-results-bar.png') });

    // Stacked: the burst's first photo carries the count; its RAW and the other three photos leave.
    await bar(page).getByLabel(text('ai.stack')).check();
    await expect(page.locator('.g-stack')).toHaveCount(2);
    const burstTop = String(results.groups[0].itemIds[0]);
    await expect(page.locator(`.g-card[data-id="${burstTop}"] .g-stack`)).toHaveText('4');
    await expect(page.locator('.gallery')).not.toHaveAttribute('data-count', '18');
    await page.screenshot({ path: test.info().outputPath('cull-results-stacked.png') });
    await page.locator(`.g-card[data-id="${burstTop}"] .g-stack`).click();
    await expect(bar(page)).toContainText(text('ai.stackOpen', { n: '4' }));
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', '8');
    await bar(page).getByRole('button', { name: text('ai.stackClose') }).click();
    await bar(page).getByLabel(text('ai.stack')).uncheck();
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', '18');

    // Keep on a JPG alone: the decision goes to its RAW too.
    const jpg = items['shot-03.jpg'];
    const raw = items['shot-03.cr3'];
    await page.locator(`.g-card[data-id="${jpg}"]`).click();
    await bar(page).locator('.rb-decide .rb-keep').click();
    await expect(page.locator('.toast', { hasText: text('ai.dec.did.keep', { n: '1' }) })).toBeVisible();
    expect(sql('SELECT item_id, verdict FROM cull_decisions ORDER BY item_id')).toBe(
        [Math.min(jpg, raw), Math.max(jpg, raw)].map((id) => `${id}|keep`).join('\n'),
    );

    // Pick exactly three: a filter of three photos over the moments of the shoot.
    await page.locator('.gallery').click({ position: { x: 5, y: 5 } });
    await bar(page).locator('.rb-pick input').fill('3');
    await bar(page).getByRole('button', { name: text('ai.pickGo'), exact: true }).click();
    await expect(bar(page)).toContainText(pattern('ai.pickShown', { n: '3' }));
    await page.screenshot({ path: test.info().outputPath('cull-results-pick.png') });
});
