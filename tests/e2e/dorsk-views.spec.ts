// The Dorsk views as a studio uses them in serve mode against the fake service: pairing in the
// preferences, an album of three photos sent from the item menu with an access code, the upload
// bar and result, the albums dialog, the Client page brand and the package editor. The pairing
// and the code live in the keychain, so the instance runs inside a throw-away Secret Service.
import { expect, test, type Page } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { DorskFake, startDorskFake } from './dorsk-fake';
import { dataDir, launch, sqlite, stop, type Instance } from './serve';
import { englishUnlessChosen, openAlbumDialogForShoot, seededShoot } from './specs';

let fake: DorskFake;
let app: Instance;
let home: string;

test.describe.configure({ mode: 'serial' });
test.use({ viewport: { width: 1440, height: 900 } });

test.beforeAll(async () => {
    fake = await startDorskFake();
    ({ home } = seededShoot('dorsk-views-', 3));
    app = await launch(home, 30_000, true, {}, { keyring: true });
});

test.afterAll(async () => {
    if (app) await stop(app);
    if (fake) await fake.stop();
});

englishUnlessChosen();

async function openTab(page: Page, tab: 'dorsk' | 'guest'): Promise<void> {
    await page.goto(app.base);
    await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
    await page.keyboard.press('Control+Comma');
    await expect(page.locator('.pf-dialog')).toBeVisible();
    await page.locator(`.pf-nav button[data-tab="${tab}"]`).click();
    await expect(page.locator(`.pf-tab[data-tab="${tab}"]`)).toBeVisible();
}

// A 1 KiB PNG: an 8-bit gray picture whose rows hold noise, so that it does not shrink.
function png(): Buffer {
    const crcTable = Array.from({ length: 256 }, (_, n) => {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        return c >>> 0;
    });
    const crc = (b: Buffer) => {
        let c = 0xffffffff;
        for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
        return (c ^ 0xffffffff) >>> 0;
    };
    const chunk = (type: string, data: Buffer) => {
        const len = Buffer.alloc(4);
        len.writeUInt32BE(data.length);
        const body = Buffer.concat([Buffer.from(type), data]);
        const sum = Buffer.alloc(4);
        sum.writeUInt32BE(crc(body));
        return Buffer.concat([len, body, sum]);
    };
    const side = 30;
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(side, 0);
    ihdr.writeUInt32BE(side, 4);
    ihdr[8] = 8;
    ihdr[9] = 0;
    let seedValue = 7;
    const rows = Buffer.alloc(side * (side + 1));
    for (let y = 0; y < side; y++)
        for (let x = 0; x < side; x++) rows[y * (side + 1) + 1 + x] = (seedValue = (seedValue * 1103515245 + 12345) >>> 0) >>> 24;
    return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

test('pairing by invite in Preferences → Zelvik Dorsk shows the studio', async ({ page }) => {
    await fake.control.invite('VIEW-1234', 'valid');
    await openTab(page, 'dorsk');
    const tab = page.locator('.pf-tab[data-tab="dorsk"]');
    await tab.locator('.dorsk-server').fill(fake.http);
    await tab.locator('.dorsk-invite').fill('VIEW-0000');
    await tab.locator('.dorsk-pair').click();
    await expect(tab.locator('.dorsk-error')).toHaveText('This invite code is not valid.');
    await tab.locator('.dorsk-invite').fill('VIEW-1234');
    await tab.locator('.dorsk-pair').click();
    await expect(tab.locator('.dorsk-paired-with')).toContainText(fake.http);
    await page.screenshot({ path: test.info().outputPath('paired.png') });
});

test('three photos go to a client with an access code; the link copies and the albums list it', async ({ page }) => {
    await page.goto(app.base);
    // Sent from the source folder, which becomes the album's source place.
    const dialog = await openAlbumDialogForShoot(page, 3);
    await expect(dialog.locator('.dorsk-title')).toBeVisible();
    // A title that a right-to-left override would show turned around is refused in the page's words.
    await dialog.locator('.dorsk-title').fill('Cưới \u202e Lan');
    await dialog.locator('.dorsk-create').click();
    await expect(dialog.locator('.dorsk-error')).toHaveText(
        'The album name has hidden characters or characters that turn the text around (such as right-to-left marks or zero-width spaces). Remove them and try again.',
    );
    await page.screenshot({ path: test.info().outputPath('album-title-hidden.png') });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: test.info().outputPath('album-title-hidden-1024.png') });
    await page.setViewportSize({ width: 1440, height: 900 });
    await dialog.locator('.dorsk-title').fill('Cưới Lan & Minh');
    await dialog.locator('.dorsk-code').fill('2468');
    await page.screenshot({ path: test.info().outputPath('album-dialog.png') });
    // Three small photos upload in a blink: the service answers the first listing of the album's
    // photos (the fake's first album) late and with a 502, so the job waits and tries again while
    // the bar can be seen.
    await fake.control.script('PUT', '/studio/albums/alb-1/photos', [{ status: 502, body: '{"error":{"code":"bad_gateway"}}', delayMs: 2500 }]);
    await dialog.locator('.dorsk-create').click();
    await expect(dialog).toHaveCount(0);
    const bar = page.locator('.dorsk-bar');
    await expect(bar).toBeVisible();
    await expect(bar.locator('.bg-bar-text')).toHaveText(/^Zelvik Dorsk: (getting ready…|\d of 3 photos)/);
    await page.screenshot({ path: test.info().outputPath('upload-bar.png') });

    const result = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Album ready for the client' }) });
    await expect(result).toBeVisible({ timeout: 60_000 });
    await page.screenshot({ path: test.info().outputPath('upload-result.png') });
    await expect(result.locator('.dorsk-done-line')).toContainText('3 of 3');
    const link = await result.locator('.dorsk-link').inputValue();
    expect(link.startsWith(`${fake.http}/g/`)).toBe(true);
    const log = await fake.control.log();
    expect(log.some((e) => e.method === 'POST' && e.path.endsWith('/publish'))).toBe(true);
    expect(log.filter((e) => e.method === 'PUT' && e.path.endsWith('/studio/albums/alb-1/photos')).length).toBeGreaterThanOrEqual(2);
    await result.locator('.dorsk-copy').click();
    await expect(page.locator('.toasts')).toContainText(/Message copied|Access code/);
    await result.getByRole('button', { name: 'OK' }).click();
    // The zoom versions go up after the publish; then the bar goes.
    await expect(bar).toHaveCount(0, { timeout: 60_000 });

    await page.locator('.g-card').nth(0).click({ button: 'right' });
    await page.locator('.ctx-menu .ctx-label', { hasText: /^Albums sent to clients…$/ }).click();
    const albums = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Albums sent to clients' }) });
    await expect(albums.locator('.dorsk-album-title')).toHaveText(['Cưới Lan & Minh']);
    await expect(albums.locator('.dorsk-album-status')).toContainText('Published');
    await expect(albums.locator('.dorsk-album-code')).toContainText('2468');
    await page.screenshot({ path: test.info().outputPath('albums.png') });
});

test('the Client page saves an accent and a Zalo number and takes a logo', async ({ page, request }) => {
    await openTab(page, 'guest');
    const tab = page.locator('.pf-tab[data-tab="guest"]');
    await tab.locator('.dorsk-brand-accent').fill('#7a5af8');
    await tab.locator('.dorsk-brand-zalo').fill('0912345678');
    const before = (await fake.control.log()).length;
    await tab.locator('.dorsk-brand-save').click();
    await expect(page.locator('.toasts')).toContainText('Client page saved');
    const puts = (await fake.control.log()).slice(before).filter((e) => e.method === 'PUT');
    expect(puts).toHaveLength(1);
    expect(JSON.parse(puts[0].body)).toEqual({ accent: '#7a5af8', zalo: '0912345678' });

    const logo = join(home, 'logo.png');
    writeFileSync(logo, png());
    expect((await request.post(app.base + '__test/dialog', { data: { answers: [logo] } })).ok()).toBe(true);
    await tab.locator('.dorsk-logo-pick').click();
    await expect(tab.locator('.dorsk-logo-url')).toContainText('http');
    await page.screenshot({ path: test.info().outputPath('brand.png') });
});

test('the package editor saves two tiers and offers no ninth', async ({ page }) => {
    await openTab(page, 'dorsk');
    const tab = page.locator('.pf-tab[data-tab="dorsk"]');
    await expect(tab.locator('.dorsk-tier-add')).toBeVisible();
    while ((await tab.locator('.dorsk-tier').count()) < 2) await tab.locator('.dorsk-tier-add').click();
    await tab.locator('.dorsk-tier-name').nth(0).fill('Basic');
    await tab.locator('.dorsk-tier-count').nth(0).fill('30');
    await tab.locator('.dorsk-tier-name').nth(1).fill('Premium');
    await tab.locator('.dorsk-tier-count').nth(1).fill('60');
    const before = (await fake.control.log()).length;
    await tab.locator('.dorsk-pkgs-save').click();
    await expect(tab.locator('.dorsk-pkgs-line')).toHaveText('Packages saved');
    const put = (await fake.control.log()).slice(before).find((e) => e.method === 'PUT' && e.path.endsWith('/studio/packages'));
    expect(JSON.parse(put!.body).tiers.map((t: { name: string; includedCount: number }) => [t.name, t.includedCount])).toEqual([
        ['Basic', 30],
        ['Premium', 60],
    ]);
    while ((await tab.locator('.dorsk-tier').count()) < 8) await tab.locator('.dorsk-tier-add').click();
    await expect(tab.locator('.dorsk-tier-add')).toBeDisabled();
    await page.screenshot({ path: test.info().outputPath('packages.png') });
});

test('a client round: the update shows the client and picks, feedback ticks stay, the page shows marked photos', async ({ page }) => {
    const db = join(dataDir(home), 'library.sqlite');
    const sql = (q: string) => sqlite(db, q);
    const remote = sql("SELECT remote_id FROM dorsk_albums WHERE status = 'published' ORDER BY id DESC LIMIT 1");
    const photos = sql('SELECT remote_id || \'|\' || file_name FROM dorsk_photos ORDER BY sort_order')
        .split('\n')
        .map((l) => l.split('|'));
    expect(photos).toHaveLength(3);
    await fake.control.round(remote, {
        client: { displayName: 'Lan' },
        generalNote: 'Cảm ơn studio',
        pickedCount: 2,
        photos: [
            { photoId: photos[0][0], fileName: photos[0][1], heart: true, note: 'Làm mịn da', regions: [{ id: 'r1', x: 0.2, y: 0.2, w: 0.3, h: 0.3, shape: 'rect', note: 'Chỗ này' }] },
            { photoId: photos[1][0], fileName: photos[1][1], heart: true },
        ],
    });

    // The watcher looks a few seconds after the window opens and applies the round itself.
    await page.goto(app.base);
    await expect(page.locator('.g-card')).toHaveCount(3, { timeout: 20_000 });
    const details = page.locator('.toasts').getByText('Details');
    await expect(details).toBeVisible({ timeout: 30_000 });
    await details.click();
    const update = page.locator('.modal', { has: page.locator('.dorsk-update') });
    await expect(update.locator('.dorsk-client')).toHaveText('Client: Lan');
    await expect(update.locator('.dorsk-stat-picked')).toContainText('2 hearted');
    await page.screenshot({ path: test.info().outputPath('update-result.png') });
    await update.getByRole('button', { name: 'OK' }).click();

    await page.locator('.g-card').first().click({ button: 'right' });
    await page.locator('.ctx-menu .ctx-label', { hasText: /^Albums sent to clients…$/ }).click();
    const albums = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Albums sent to clients' }) });
    await albums.locator('.dorsk-view-feedback').click();
    await expect(albums.locator('.dorsk-feedback')).toContainText('Làm mịn da');
    await albums.locator('.dorsk-request-done').first().check();
    await albums.getByRole('button', { name: 'Close' }).click();
    await page.locator('.g-card').first().click({ button: 'right' });
    await page.locator('.ctx-menu .ctx-label', { hasText: /^Albums sent to clients…$/ }).click();
    await albums.locator('.dorsk-view-feedback').click();
    await expect(albums.locator('.dorsk-request-done').first()).toBeChecked();
    await page.screenshot({ path: test.info().outputPath('feedback.png') });
    await albums.getByRole('button', { name: 'Close' }).click();

    await page.locator('.sidebar').getByText('Client Dorsking').click();
    const review = page.locator('[data-region="client-review"]');
    await expect(review.locator('.dorsk-page-title')).toHaveText(['Cưới Lan & Minh']);
    // The applied round is no longer news: the picks are taken and the next step is the studio's.
    await expect(review.locator('.dorsk-status')).toHaveAttribute('data-status', 'picked');
    await expect(review.locator('.dorsk-new-badge')).toHaveCount(0);
    await expect(review.getByRole('button', { name: 'News (0)' })).toBeVisible();
    await expect(review.getByRole('button', { name: 'To do (1)' })).toBeVisible();
    await review.locator('.dorsk-open-source').click();
    await expect(page.locator('main.content')).toHaveAttribute('data-location', /^f:\d+$/);
    await page.locator('.sidebar').getByText('Client Dorsking').click();
    await review.locator('.dorsk-page-title').click();
    // The service counts the client's current hearts, not a sum over rounds.
    await expect(review.locator('.dorsk-panel .dorsk-muted').first()).toContainText('2 hearted');
    await page.screenshot({ path: test.info().outputPath('client-review.png') });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: test.info().outputPath('client-review-1024.png') });
    await page.setViewportSize({ width: 1440, height: 900 });
    await review.locator('.dorsk-show-regions').click();
    await expect(page.locator('main.content')).toHaveAttribute('data-location', /^f:\d+$/);
    await expect(page.locator('.g-card')).toHaveCount(1, { timeout: 10_000 });
});

// The client's second round takes back a pick and a note; the update from the review page says so.
test('a second round that withdraws a pick and a note: the update dialog says what was taken back', async ({ page }) => {
    const db = join(dataDir(home), 'library.sqlite');
    const sql = (q: string) => sqlite(db, q);
    const remote = sql("SELECT remote_id FROM dorsk_albums WHERE status = 'published' ORDER BY id DESC LIMIT 1");
    const photos = sql("SELECT remote_id || '|' || file_name FROM dorsk_photos ORDER BY sort_order")
        .split('\n')
        .map((l) => l.split('|'));
    // Two tags the album does not offer: not applied, and the dialog says so.
    await fake.control.round(remote, {
        client: { displayName: 'Lan' },
        pickedCount: 1,
        photos: [{ photoId: photos[1][0], fileName: photos[1][1], heart: true, tags: ['Spam', 'Khác'] }],
    });
    await page.goto(app.base);
    await expect(page.locator('.g-card')).toHaveCount(3, { timeout: 20_000 });
    await page.locator('.sidebar').getByText('Client Dorsking').click();
    const review = page.locator('[data-region="client-review"]');
    await review.locator('.dorsk-page-update').first().click();
    const update = page.locator('.modal', { has: page.locator('.dorsk-update') });
    await expect(update.locator('.dorsk-stat-picked')).toContainText('1 hearted');
    await expect(update.locator('.dorsk-stat-changes')).toHaveText(
        '1 pick withdrawn · 1 tag removed · 1 note removed from the library · 1 region removed from the library',
    );
    // The round brought no note of its own; the package line names no tier the client never chose.
    await expect(update.locator('.dorsk-stat-notes')).toHaveCount(0);
    await expect(update.locator('.dorsk-stat-tags-not-applied')).toHaveText(
        "2 client tags were not applied: not among the album's tag options",
    );
    await expect(update.locator('.dorsk-live')).not.toContainText('Package');
    await page.screenshot({ path: test.info().outputPath('update-withdrawn.png') });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: test.info().outputPath('update-withdrawn-1024.png') });
    await update.getByRole('button', { name: 'OK' }).click();
});

test('an album over its package: the trim preview pre-ticks the lowest-rated pick, apply and undo', async ({ page }) => {
    await openTab(page, 'dorsk');
    const prefs = page.locator('.pf-tab[data-tab="dorsk"]');
    await expect(prefs.locator('.dorsk-tier')).toHaveCount(2);
    await prefs.locator('.dorsk-tier-count').nth(0).fill('1');
    await prefs.locator('.dorsk-pkgs-save').click();
    await expect(prefs.locator('.dorsk-pkgs-line')).toHaveText('Packages saved');
    await page.keyboard.press('Escape');

    const dialog = await openAlbumDialogForShoot(page, 3);
    await dialog.locator('.dorsk-title').fill('Thử gói');
    const basic = dialog.locator('.dorsk-package option', { hasText: 'Basic' });
    await expect(basic).toHaveCount(1);
    await dialog.locator('.dorsk-package').selectOption((await basic.getAttribute('value'))!);
    await dialog.locator('.dorsk-create').click();
    const result = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Album ready for the client' }) });
    await expect(result).toBeVisible({ timeout: 60_000 });
    await result.getByRole('button', { name: 'OK' }).click();

    const db = join(dataDir(home), 'library.sqlite');
    const sql = (q: string) => sqlite(db, q);
    const album = sql("SELECT id || '|' || remote_id FROM dorsk_albums WHERE title = 'Thử gói'").split('|');
    const photos = sql(`SELECT remote_id || '|' || file_name || '|' || item_id FROM dorsk_photos WHERE album_id = ${album[0]} ORDER BY sort_order`)
        .split('\n')
        .map((l) => l.split('|'));
    await fake.control.round(album[1], {
        client: { displayName: 'Minh' },
        pickedCount: 2,
        photos: [
            { photoId: photos[0][0], fileName: photos[0][1], heart: true, rating: 5 },
            { photoId: photos[1][0], fileName: photos[1][1], heart: true, rating: 1 },
        ],
    });
    await page.goto(app.base);
    await expect(page.locator('.toasts').getByText('Details')).toBeVisible({ timeout: 30_000 });

    await page.locator('.g-card').first().click({ button: 'right' });
    await page.locator('.ctx-menu .ctx-label', { hasText: /^Albums sent to clients…$/ }).click();
    const albums = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Albums sent to clients' }) });
    await albums.locator('.dorsk-album-list button', { hasText: 'Thử gói' }).click();
    await albums.locator('.dorsk-view-trim').click();
    const rows = albums.locator('.dorsk-trim-items li');
    await expect(rows).toHaveCount(2);
    const ticked = albums.locator('.dorsk-trim-items li', { has: page.locator('input:checked') });
    await expect(ticked).toHaveCount(1);
    await expect(ticked.locator('.dorsk-trim-name')).toHaveText(photos[1][1]);
    await page.screenshot({ path: test.info().outputPath('trim.png') });
    const tags = (item: string) =>
        sql(`SELECT group_concat(t.name, ',') FROM (SELECT t.name FROM item_tags it JOIN tags t ON t.id = it.tag_id WHERE it.item_id = ${item} ORDER BY t.name) t`);
    expect(tags(photos[1][2])).toContain('Khách thả tim');
    await albums.locator('.dorsk-trim-apply').click();
    await expect(page.locator('.toasts')).toContainText('Trimmed 1 photo from');
    expect(tags(photos[1][2])).not.toContain('Khách thả tim');
    expect(tags(photos[0][2])).toContain('Khách thả tim');
    await albums.locator('.dorsk-trim-undo').click();
    await expect(page.locator('.toasts')).toContainText('Restored 1 photo');
    expect(tags(photos[1][2])).toContain('Khách thả tim');
    await expect(albums.locator('.dorsk-trim-undo')).toHaveCount(0);
    await expect(ticked).toHaveCount(1);
});

// An album whose zoom pass the studio cancelled: the card says so and offers the retry; nothing
// takes it up by itself.
test('a cancelled album says so on its card and offers the retry', async ({ page }) => {
    const db = join(dataDir(home), 'library.sqlite');
    const sql = (q: string) => sqlite(db, q);
    const album = sql("SELECT id FROM dorsk_albums WHERE title = 'Cưới Lan & Minh'");
    sql(`UPDATE dorsk_photos SET state = 'ready' WHERE album_id = ${album} AND sort_order = 0`);
    sql(`UPDATE dorsk_albums SET cancelled_ms = 1 WHERE id = ${album}`);
    await page.goto(app.base);
    await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
    await page.locator('.g-card').first().click({ button: 'right' });
    await page.locator('.ctx-menu .ctx-label', { hasText: /^Albums sent to clients…$/ }).click();
    const albums = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Albums sent to clients' }) });
    await albums.locator('.dorsk-album-list button', { hasText: 'Cưới Lan & Minh' }).click();
    const panel = albums.locator('.dorsk-panel');
    await expect(panel.locator('.dorsk-muted').first()).toContainText('Upload cancelled');
    await expect(panel.locator('.dorsk-resume')).toBeEnabled();
    await page.screenshot({ path: test.info().outputPath('album-cancelled.png') });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: test.info().outputPath('album-cancelled-1024.png') });
    await page.setViewportSize({ width: 1440, height: 900 });
    await albums.getByRole('button', { name: 'Close' }).click();
});
