// The finished-photo review as a studio works it in serve mode against the fake Dorsk service: an
// album whose client picked, finished files in its "Hoàn thiện" folder sent from the client-review
// page, the client's change request with its marked areas, the chat, and reopening an approved
// review. The pairing lives in the keychain, so the instance runs inside a throw-away Secret Service.
import { expect, test, type Page } from '@playwright/test';
import { copyFileSync, mkdirSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { DorskFake, startDorskFake } from './dorsk-fake';
import { dataDir, launch, serveCall, sqlite, stop, type Instance } from './serve';
import { englishUnlessChosen, openAlbumDialogForShoot, seededShoot } from './specs';

let fake: DorskFake;
let app: Instance;
let home: string;
let day: string;

test.describe.configure({ mode: 'serial' });
test.use({ viewport: { width: 1440, height: 900 } });

test.beforeAll(async () => {
    fake = await startDorskFake();
    ({ home, day } = seededShoot('dorsk-final-', 3));
    app = await launch(home, 30_000, true, {}, { keyring: true });
    await fake.control.invite('FINAL-1234', 'valid');
    const libs = (await serveCall(app, 'list_libraries')) as { key: string; current: boolean }[];
    expect(await serveCall(app, 'dorsk_pair_invite', { lib: libs.find((l) => l.current)!.key, serverUrl: fake.http, inviteCode: 'FINAL-1234' })).toMatchObject({
        serverUrl: fake.http,
    });
});

test.afterAll(async () => {
    if (app) await stop(app);
    if (fake) await fake.stop();
});

englishUnlessChosen();

const TITLE = 'Cưới Lan & Minh';
const sql = (q: string) => sqlite(join(dataDir(home), 'library.sqlite'), q);
const album = () => {
    const [id, remote] = sql(`SELECT id || '|' || remote_id FROM dorsk_albums WHERE title = '${TITLE}'`).split('|');
    return { id: Number(id), remote };
};

async function clientReview(page: Page) {
    await page.goto(app.base);
    await page.locator('.sidebar').getByText('Client Dorsking').click();
    const review = page.locator('[data-region="client-review"]');
    await expect(review.locator('.dorsk-page-title')).toHaveText([TITLE]);
    return review;
}

test('finished photos go to the client from the client-review page, with a message to pass on', async ({ page }) => {
    await page.goto(app.base);
    const create = await openAlbumDialogForShoot(page, 3);
    await create.locator('.dorsk-title').fill(TITLE);
    await create.locator('.dorsk-code').fill('2468');
    await create.locator('.dorsk-create').click();
    const ready = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Album ready for the client' }) });
    await expect(ready).toBeVisible({ timeout: 60_000 });
    const link = await ready.locator('.dorsk-link').inputValue();
    await ready.getByRole('button', { name: 'OK' }).click();

    // The client hearts two photos; the watcher takes the round a few seconds after the window opens.
    const { remote } = album();
    const photos = sql("SELECT remote_id || '|' || file_name FROM dorsk_photos ORDER BY sort_order").split('\n').map((l) => l.split('|'));
    await fake.control.round(remote, {
        client: { displayName: 'Lan' },
        pickedCount: 2,
        photos: photos.slice(0, 2).map(([photoId, fileName]) => ({ photoId, fileName, heart: true })),
    });
    await page.goto(app.base);
    await expect(page.locator('.toasts').getByText('Details')).toBeVisible({ timeout: 30_000 });

    // The edits of the two picks, exported a minute ago (a file still being written waits).
    const finished = join(day, 'Hoàn thiện');
    mkdirSync(finished);
    const past = Date.now() / 1000 - 60;
    for (const name of ['c00000.jpg', 'c00001.jpg']) {
        copyFileSync(join(day, name), join(finished, name));
        utimesSync(join(finished, name), past, past);
    }
    await serveCall(app, 'rescan_folder', { folderId: Number(sql('SELECT id FROM folders')) });
    await expect.poll(() => sql("SELECT count(*) FROM items WHERE rel_path LIKE 'day-1/Hoàn thiện/%'"), { timeout: 20_000 }).toBe('2');

    const review = await clientReview(page);
    await expect(review.locator('.dorsk-status')).toHaveAttribute('data-status', 'picked');
    await review.locator('.dorsk-next', { hasText: 'Send finished photos' }).click();
    const dialog = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Send finished photos for review' }) });
    await expect(dialog.locator('.final-album')).toHaveText(`Album: ${TITLE}`);
    await expect(dialog.locator('.final-line')).toHaveText('2 finished photos');
    await expect(dialog.locator('.final-dirs')).toContainText('Finished');
    await expect(dialog).toContainText('The client opens the same link and code to review.');
    await page.screenshot({ path: test.info().outputPath('send-dialog.png') });

    // Every label the Send button shows, however briefly.
    const go = dialog.locator('.final-go');
    await go.evaluate((button) => {
        const seen: string[] = [];
        (window as unknown as { sendLabels: string[] }).sendLabels = seen;
        new MutationObserver(() => seen.push(button.textContent ?? '')).observe(button, { childList: true, characterData: true, subtree: true });
    });
    await go.click();
    const tell = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Tell the client about the final photos' }) });
    await expect(tell).toBeVisible({ timeout: 60_000 });
    const labels = await page.evaluate(() => (window as unknown as { sendLabels: string[] }).sendLabels);
    expect(labels).toContain('Sending…');
    expect(labels.some((l) => /^Sending [12]\/2…$/.test(l))).toBe(true);
    await expect(tell.locator('.final-sent')).toHaveText('Sent 2 finished photos for review.');
    const message = await tell.locator('.final-message').inputValue();
    expect(message).toContain(link);
    expect(message).toContain('2468');
    await page.screenshot({ path: test.info().outputPath('tell-client.png') });
    await tell.getByRole('button', { name: 'Close' }).click();
    await expect(tell).toHaveCount(0);
});

test('a change request shows its two numbered areas and the timeline; a message goes to the end of the chat', async ({ page }) => {
    const { id, remote } = album();
    const libs = (await serveCall(app, 'list_libraries')) as { key: string; current: boolean }[];
    const rec = (await serveCall(app, 'dorsk_final_get', { lib: libs.find((l) => l.current)!.key, albumId: id })) as {
        photos: { photoId: string; fileName: string }[];
    };
    const photo = rec.photos.find((p) => p.fileName === 'c00001.jpg')!;
    await fake.control.verdict({
        albumId: remote,
        photoId: photo.photoId,
        verdict: 'changes',
        note: 'Làm sáng da',
        regions: [
            { x: 0.1, y: 0.1, w: 0.3, h: 0.2, shape: 'rect', note: 'Mắt' },
            { x: 0.5, y: 0.5, w: 0.2, h: 0.2, shape: 'circle', note: 'Tóc' },
        ],
        comment: 'Chỉnh giúp em ảnh này',
        clientName: 'Lan',
    });

    const review = await clientReview(page);
    const panel = review.locator('.final-panel');
    // The watcher's first look at the service brings the verdict in.
    await expect(panel.locator('.final-requests h4')).toHaveText('Changes asked by the client', { timeout: 30_000 });
    const request = panel.locator('.final-request');
    await expect(request).toHaveCount(1);
    await expect(request.locator('.final-file')).toHaveText('c00001.jpg');
    await expect(request.locator('.final-mark')).toHaveText(['1', '2']);
    await expect(request.locator('.final-mark-rect')).toHaveCount(1);
    await expect(request.locator('.final-mark-ring')).toHaveCount(1);
    await expect(request.locator('.final-note')).toHaveText('“Làm sáng da”');
    const timeline = request.locator('.final-timeline li');
    await expect(timeline).toHaveCount(2);
    await expect(timeline.nth(0)).toContainText('V1 Studio sent the first version');
    await expect(timeline.nth(1)).toContainText('Client: changes · areas: 2');
    await expect(panel.locator('.final-msg-client .final-text')).toHaveText('Chỉnh giúp em ảnh này');

    const field = panel.locator('.final-composer input');
    await field.fill('  Dạ, studio chỉnh ngay ạ  ');
    await field.press('Enter');
    await expect(field).toHaveValue('');
    await expect(panel.locator('.final-msg .final-text').last()).toHaveText('Dạ, studio chỉnh ngay ạ');
    await expect(panel.locator('.final-msg').last()).toHaveClass(/final-msg-studio/);
    await page.screenshot({ path: test.info().outputPath('review-panel.png') });
});

test('reopening an approved review toasts that the client can review again', async ({ page }) => {
    await fake.control.approve(album().remote);
    const review = await clientReview(page);
    const reopen = review.locator('.final-panel .final-reopen');
    await expect(reopen).toHaveText('Reopen review', { timeout: 30_000 });
    await expect(review.locator('.final-approved')).toContainText('Approved by the client at');
    await reopen.click();
    await expect(page.locator('.toasts')).toContainText('Review reopened. The client can review again and you can send fixes.');
    await page.screenshot({ path: test.info().outputPath('reopened.png') });
});
