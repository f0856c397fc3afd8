// The page of a program that has stopped, in plain serve mode: after Quit from the page's menu,
// SIGTERM or a crash the page says so at once, in its language, with how to start the program
// again, and sends no command any more; a new start on the same address is told apart from the
// program this page belonged to.
import { realpathSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { appBinary, launch, stop } from './serve';
import { openMain, plainLibrary, VIEWPORTS, type PlainLibrary } from './plain-serve';

let lib: PlainLibrary | undefined;

test.afterEach(async () => {
    if (lib) await lib.close();
    lib = undefined;
});

// The commands the page sends from now on (the probe of the address is a HEAD, not one of them).
function commandsFrom(page: Page): string[] {
    const sent: string[] = [];
    page.on('request', (r) => {
        if (r.method() === 'POST') sent.push(r.url());
    });
    return sent;
}

const notice = (page: Page) => page.locator('.program-gone');
// The command the notice says starts the program again: its own file and arguments, or `make run`.
const command = (page: Page) => notice(page).locator('code');
const program = () => realpathSync(appBinary());

test('Quit from the page: the page says the program stopped and an edit sends nothing', async ({ page }) => {
    lib = await plainLibrary('gone-quit', 'shoot', 3);
    const chunks: string[] = [];
    page.on('request', (r) => chunks.push(new URL(r.url()).pathname));
    await openMain(page, lib.app.base, VIEWPORTS[0]);
    const apiModule = chunks.find((p) => /\/api-[^/]*\.js$/.test(p))!;
    expect(apiModule, 'the command API module was loaded').toBeTruthy();
    await page.locator('.g-card').first().click();
    const sent = commandsFrom(page);

    // Quit, from the keyboard: F10, Enter on the first menu, Up to its last entry.
    await page.keyboard.press('F10');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowUp');
    await expect(page.getByRole('menuitem', { name: 'Quit Zelvik Ateln' })).toBeFocused();
    await page.keyboard.press('Enter');
    const asked = Date.now();
    await expect(notice(page)).toBeVisible();
    const shown = Date.now() - asked;
    await expect(notice(page).getByRole('heading')).toHaveText('Zelvik Ateln has stopped');
    const stopped = Date.now() - asked;
    console.log(`Quit: notice after ${shown} ms, "has stopped" after ${stopped} ms`);
    await expect(command(page)).toHaveText(`${program()} --serve --port 0`);
    await page.screenshot({ path: test.info().outputPath('quit-1440.png') });
    expect(sent.filter((u) => u.endsWith('/menu'))).toHaveLength(1);

    // Under the notice the page takes neither a star key nor a click; an edit made all the same
    // (through the page's command module, as any view makes it) fails in the page: nothing goes out.
    const before = sent.length;
    await page.keyboard.press('5');
    await page.locator('.g-card').first().click({ force: true, timeout: 2000 }).catch(() => {});
    const refused = await page.evaluate(async (url) => {
        const m = await import(url);
        try {
            await m.api.setRating({ ids: [1], rating: 4 });
            return 'sent';
        } catch (err) {
            return `${(err as Error).name}: ${(err as Error).message}`;
        }
    }, apiModule);
    expect(refused).toBe('ProgramGone: Zelvik Ateln has stopped');
    expect(sent.slice(before)).toEqual([]);
});

test('SIGTERM: the notice in Vietnamese, and a new start on the same address is told apart', async ({ page }) => {
    lib = await plainLibrary('gone-term', 'shoot', 3, true);
    await page.addInitScript(() => {
        if (!localStorage.getItem('zelvik-kesta.ui.v1')) localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'vi' }));
    });
    await openMain(page, lib.app.base, VIEWPORTS[1]);
    const sent = commandsFrom(page);
    await stop(lib.app.pid);
    await expect(notice(page).getByRole('heading')).toHaveText('Zelvik Ateln đã dừng');
    await expect(notice(page)).toContainText('chạy lại chương trình');
    await expect(command(page)).toHaveText(`${program()} --serve`);
    await page.screenshot({ path: test.info().outputPath('sigterm-1024.png') });
    expect(sent).toEqual([]);

    // Started again as `make run` starts it: the same port, another private address.
    lib.app = await launch(lib.root, 30_000, false, {}, { lastPort: true });
    await expect(notice(page).getByRole('heading')).toHaveText('Zelvik Ateln đã chạy lại', { timeout: 40_000 });
    await expect(notice(page)).toContainText('địa chỉ riêng mới');
    await page.screenshot({ path: test.info().outputPath('moved-1024.png') });
    expect(sent).toEqual([]);
});

test('a crash of a program `make run` started: the notice shows, in English, at 1440x900, with `make run`', async ({ page }) => {
    const checkout = resolve(__dirname, '../..');
    lib = await plainLibrary('gone-crash', 'shoot', 2, false, { KESTA_MAKE_RUN: checkout });
    await openMain(page, lib.app.base, VIEWPORTS[0]);
    process.kill(lib.app.pid, 'SIGKILL');
    await expect(notice(page).getByRole('heading')).toHaveText('Zelvik Ateln has stopped');
    await expect(command(page)).toHaveText(`cd ${checkout} && make run`);
    await page.screenshot({ path: test.info().outputPath('crash-make-run-1440.png') });
    await expect(page.locator('[data-view="main"]')).toBeAttached();
});
