// The video player in the viewer (looping short clips, the remembered position) and the quick
// look over the gallery, over serve mode. A library of its own: two JPEGs and VP9 clips of 10.5,
// 30 and 31 seconds made by ffmpeg.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { jpeg } from './fixtures';
import { launch, seed, state, stop, type Instance } from './serve';

let app: Instance;
let items: Record<string, number>;

function clip(dir: string, name: string, seconds: number): void {
    execFileSync('ffmpeg', [
        '-v', 'error', '-y',
        '-f', 'lavfi', '-i', `testsrc=d=${seconds}:size=160x120:rate=10`,
        '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-pix_fmt', 'yuv420p',
        '-movflags', '+faststart',
        join(dir, name),
    ]);
}

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
    const home = mkdtempSync(join(state().root, 'video-ql-'));
    const files = join(home, 'files');
    mkdirSync(files, { recursive: true });
    jpeg(files, 'a-first.jpg', 640, 427, 0);
    jpeg(files, 'b-second.jpg', 427, 640, 1);
    clip(files, 'c-ten.mp4', 10.5);
    clip(files, 'd-thirty.mp4', 30);
    clip(files, 'e-thirtyone.mp4', 31);
    items = seed(home, [files]);
    app = await launch(home);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

const card = (page: Page, name: string) => page.locator(`.g-card[data-id="${items[name]}"]`);

async function open(page: Page): Promise<void> {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.addInitScript(() => {
        if (!localStorage.getItem('zelvik-kesta.ui.v1'))
            localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en', videoAutoplay: false }));
    });
    await page.goto(app.base);
    await expect(page.locator('.g-card')).toHaveCount(5, { timeout: 20_000 });
}

async function openVideo(page: Page, name: string) {
    await card(page, name).dblclick();
    const video = page.locator('.viewer video.vp-video');
    await expect(video).toBeVisible();
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.readyState)).toBeGreaterThanOrEqual(1);
    return video;
}

async function closeViewer(page: Page): Promise<void> {
    await page.keyboard.press('Escape');
    await expect(page.locator('.viewer')).toHaveCount(0);
}

// Seeks, waits until the frame there is decoded, then plays and pauses as the controls would.
async function pauseAt(page: Page, seconds: number): Promise<void> {
    await page.locator('.viewer video.vp-video').evaluate(async (v: HTMLVideoElement, t) => {
        await new Promise<void>((done) => {
            v.addEventListener('seeked', () => done(), { once: true });
            v.currentTime = t;
        });
        const paused = new Promise<void>((done) => v.addEventListener('pause', () => done(), { once: true }));
        v.muted = true;
        await v.play();
        v.pause();
        await paused;
    }, seconds);
}

const storedKeys = (page: Page) =>
    page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('kesta.video.pos.')));

test('a clip of 30 s loops and one of 31 s does not', async ({ page }) => {
    await open(page);
    const thirty = await openVideo(page, 'd-thirty.mp4');
    await expect.poll(() => thirty.evaluate((v: HTMLVideoElement) => [v.duration, v.loop])).toEqual([30, true]);
    await closeViewer(page);
    const longer = await openVideo(page, 'e-thirtyone.mp4');
    await expect.poll(() => longer.evaluate((v: HTMLVideoElement) => v.duration)).toBe(31);
    expect(await longer.evaluate((v: HTMLVideoElement) => v.loop)).toBe(false);
});

test('a video paused at 5 s resumes there; one paused at 0.5 s keeps no position', async ({ page }, info) => {
    await open(page);
    await openVideo(page, 'e-thirtyone.mp4');
    await pauseAt(page, 5);
    expect(await storedKeys(page)).toEqual([expect.stringMatching(new RegExp(`\\.${items['e-thirtyone.mp4']}$`))]);
    await closeViewer(page);
    const again = await openVideo(page, 'e-thirtyone.mp4');
    await expect.poll(() => again.evaluate((v: HTMLVideoElement) => v.currentTime)).toBeGreaterThan(4.9);
    expect(await again.evaluate((v: HTMLVideoElement) => v.currentTime)).toBeLessThan(5.2);
    await page.screenshot({ path: info.outputPath('viewer-video.png') });

    await pauseAt(page, 0.5);
    expect(await storedKeys(page)).toEqual([]);
    await closeViewer(page);
    const fresh = await openVideo(page, 'e-thirtyone.mp4');
    await page.waitForTimeout(300);
    expect(await fresh.evaluate((v: HTMLVideoElement) => v.currentTime)).toBe(0);
});

test('Space opens the quick look, the backdrop closes it, and the last item has no next', async ({ page }, info) => {
    await open(page);
    await card(page, 'a-first.jpg').click();
    await page.keyboard.press('Space');
    const ql = page.locator('.ql');
    await expect(ql).toBeVisible();
    await expect(ql.locator('.ql-img')).toHaveAttribute('src', /\?s=2560&/);
    await expect(ql.locator('.ql-title')).toHaveText('a-first');
    await expect.poll(() => ql.locator('.ql-img').evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0)).toBe(true);
    await page.screenshot({ path: info.outputPath('quick-look.png') });
    // A press on the picture keeps it; one on the dark margin closes it.
    await ql.locator('.ql-img').click();
    await expect(ql).toBeVisible();
    await page.mouse.click(30, 120);
    await expect(ql).toHaveCount(0);

    const last = page.locator('.g-card').last();
    await last.click();
    await page.keyboard.press('Space');
    await expect(ql).toBeVisible();
    await expect(ql.locator('.ql-next')).toBeDisabled();
    await expect(ql.locator('.ql-prev')).toBeEnabled();
    await page.keyboard.press('Space');
    await expect(ql).toHaveCount(0);
});
