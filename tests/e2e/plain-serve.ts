// A private library served in plain serve mode, as `make run` serves it without a display: no
// recorded services, no test routes, the page draws its own dialogs.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { expect, type Page } from '@playwright/test';
import { jpeg } from './fixtures';
import { launch, seed, state, stop, type Instance } from './serve';

export const VIEWPORTS = [
    { width: 1440, height: 900 },
    { width: 1024, height: 700 },
] as const;

export interface PlainLibrary {
    root: string;
    photos: string;
    items: Record<string, number>;
    app: Instance;
    close(): Promise<void>;
}

// `count` pictures in photos/<folder>, seeded, and the program started on them.
// `env` adds variables for the program (as scripts/run-app sets them).
export async function plainLibrary(name: string, folder: string, count: number, lastPort = false, env: NodeJS.ProcessEnv = {}): Promise<PlainLibrary> {
    const root = mkdtempSync(join(state().root, `${name}-`));
    const photos = join(root, folder);
    mkdirSync(photos, { recursive: true });
    for (let i = 0; i < count; i++) jpeg(photos, `p${i + 1}.jpg`, 320 + i * 8, 240, i % 7);
    const items = seed(root, [photos]);
    const app = await launch(root, 30_000, false, env, { lastPort });
    return {
        root,
        photos,
        items,
        app,
        async close() {
            await stop(this.app.pid);
            rmSync(root, { recursive: true, force: true });
        },
    };
}

// The main window in English at a size, once its gallery shows.
export async function openMain(page: Page, base: string, size: { width: number; height: number }): Promise<void> {
    await page.setViewportSize(size);
    await page.addInitScript(() => {
        const key = 'zelvik-kesta.ui.v1';
        if (!localStorage.getItem(key)) localStorage.setItem(key, JSON.stringify({ lang: 'en' }));
    });
    await page.goto(base);
    await expect(page.locator('[data-view="main"]')).toBeAttached({ timeout: 20_000 });
    await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
}

// A command as the page sends it; throws the error text of a refusal.
export async function pageCall(app: Instance, cmd: string, args: Record<string, unknown> = {}): Promise<any> {
    const res = await fetch(app.base + 'ipc/' + cmd, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Origin: `http://127.0.0.1:${app.port}` },
        body: JSON.stringify(args),
    });
    const body = (await res.json()) as { ok: boolean; value?: unknown; error?: string };
    if (!body.ok) throw new Error(`${cmd}: ${body.error}`);
    return body.value;
}
