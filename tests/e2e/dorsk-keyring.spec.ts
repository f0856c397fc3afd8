// A pairing the keyring keeps shut, as a studio meets it: the keyring daemon that unlocked the
// login keyring is killed, D-Bus starts a bare one for the next call (the login keyring stays
// locked, its items known only by hashed attributes), and the app is started again; and serve
// mode with no keyring service at all. The Zelvik Dorsk tab says in the page's language what to do
// and offers no pairing, and dorsk_status names the error by its code. The instance runs in a D-Bus
// session of this file's own, so that its tests can end their keyring daemon.
import { expect, test, type Page } from '@playwright/test';
import { ChildProcess, execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { DorskFake, startDorskFake } from './dorsk-fake';
import { type Instance, launch, serveCall, state, stop } from './serve';
import { englishUnlessChosen } from './specs';

test.describe.configure({ mode: 'serial' });
test.use({ viewport: { width: 1440, height: 900 } });

const PASSWORD = 'kesta-throwaway-e2e';

// A private session bus (with the standard service files, so D-Bus can start a keyring daemon
// itself) whose keyrings live under `home`.
interface Session {
    bus: ChildProcess;
    // The session's command (a sleep): dbus-run-session stops its daemon only once that ends.
    child: number;
    address: string;
    env: NodeJS.ProcessEnv;
}

async function session(home: string): Promise<Session> {
    const env = { ...process.env, XDG_DATA_HOME: join(home, 'kdata'), XDG_RUNTIME_DIR: join(home, 'krun') };
    mkdirSync(env.XDG_DATA_HOME!, { recursive: true });
    mkdirSync(env.XDG_RUNTIME_DIR!, { recursive: true, mode: 0o700 });
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const bus = spawn('dbus-run-session', ['--', 'sh', '-c', 'echo "$$ $DBUS_SESSION_BUS_ADDRESS"; exec sleep 600'], {
        env,
        stdio: ['ignore', 'pipe', 'ignore'],
    });
    const [child, address] = await new Promise<[number, string]>((ok, fail) => {
        let seen = '';
        bus.stdout!.on('data', (chunk: Buffer) => {
            seen += chunk.toString();
            const line = seen.split('\n')[0].trim();
            const space = line.indexOf(' ');
            if (seen.includes('\n')) ok([Number(line.slice(0, space)), line.slice(space + 1)]);
        });
        bus.on('exit', () => fail(new Error('dbus-run-session ended')));
    });
    return { bus, child, address, env: { ...env, DBUS_SESSION_BUS_ADDRESS: address } };
}

function dbus(s: Session, ...args: string[]): string {
    return execFileSync('dbus-send', ['--session', '--print-reply', ...args], { env: s.env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
}

// The keyring daemon that owns the service now, or null.
function keyringPid(s: Session): number | null {
    try {
        const owner = /string "([^"]+)"/.exec(
            dbus(s, '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetNameOwner', 'string:org.freedesktop.secrets'),
        );
        if (!owner) return null;
        const pid = /uint32 (\d+)/.exec(
            dbus(s, '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetConnectionUnixProcessID', `string:${owner[1]}`),
        );
        return pid ? Number(pid[1]) : null;
    } catch {
        return null;
    }
}

// The session's own bus daemon, as the bus names it.
function busDaemonPid(s: Session): number {
    const pid = /uint32 (\d+)/.exec(
        dbus(s, '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'string:org.freedesktop.DBus'),
    );
    if (!pid) throw new Error('the bus did not name its daemon');
    return Number(pid[1]);
}

// True while a process runs (a zombie that nobody reaped yet counts as ended).
function running(pid: number): boolean {
    try {
        return !readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').startsWith('Z');
    } catch {
        return false;
    }
}

async function until(what: string, ready: () => boolean): Promise<void> {
    for (let i = 0; i < 200; i++) {
        if (ready()) return;
        await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`${what} did not happen`);
}

// The keyring daemon that owns the service ended (this session's own), nothing in its place.
async function stopKeyring(s: Session): Promise<void> {
    const pid = keyringPid(s);
    if (pid === null) return;
    process.kill(pid, 'SIGTERM');
    await until('the keyring daemon to end', () => keyringPid(s) === null);
}

// Ends the session's command and waits for dbus-run-session, which then stops the bus daemon;
// a signal to dbus-run-session itself would leave its daemon running.
async function endSession(s: Session): Promise<void> {
    if (s.bus.exitCode !== null || s.bus.signalCode !== null) return;
    const ended = new Promise<void>((ok) => s.bus.once('exit', () => ok()));
    try {
        process.kill(s.child, 'SIGTERM');
    } catch {
        // already gone
    }
    await ended;
}

async function openDorskTab(page: Page, app: Instance): Promise<void> {
    await page.goto(app.base);
    await expect(page.locator('.sidebar')).toBeVisible({ timeout: 20_000 });
    await page.keyboard.press('Control+Comma');
    await expect(page.locator('.pf-dialog')).toBeVisible();
    await page.locator('.pf-nav button[data-tab="dorsk"]').click();
    await expect(page.locator('.pf-tab[data-tab="dorsk"]')).toBeVisible();
}

let fake: DorskFake;
let bus: Session | null = null;
let app: Instance | null = null;
let unlocked: ChildProcess | null = null;

test.beforeAll(async () => {
    fake = await startDorskFake();
});

test.afterAll(async () => {
    if (app) await stop(app);
    if (bus) {
        await stopKeyring(bus).catch(() => {});
        await endSession(bus);
    }
    if (fake) await fake.stop();
});

englishUnlessChosen();

test('a keyring D-Bus started bare after its daemon was killed: never "not paired"', async ({ page }) => {
    const home = mkdtempSync(join(state().root, 'dorsk-keyring-'));
    bus = await session(home);
    unlocked = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
        env: bus.env,
        stdio: ['pipe', 'ignore', 'ignore'],
    });
    unlocked.stdin!.end(PASSWORD);
    await until('the unlocking keyring daemon', () => keyringPid(bus!) !== null);
    const extra = { DBUS_SESSION_BUS_ADDRESS: bus.address };
    app = await launch(home, 30_000, true, extra);
    await fake.control.invite('KEYRING-1', 'valid');
    const paired = (await serveCall(app, 'dorsk_pair_invite', { serverUrl: fake.http, inviteCode: 'KEYRING-1' })) as { studioName?: string };
    expect(paired.studioName).toBeTruthy();
    await stop(app);
    app = null;

    await stopKeyring(bus);
    // The app's first keyring call lets D-Bus start a bare daemon over the same keyrings.
    app = await launch(home, 30_000, true, extra);
    const status = (await serveCall(app, 'dorsk_status')) as { account: unknown; accountError: string | null; accountErrorCode: string | null };
    expect(status.account).toBeNull();
    expect(status.accountError).not.toBeNull();
    expect(status.accountErrorCode).toBe('keyring_locked');
    expect(keyringPid(bus)).not.toBeNull();

    await openDorskTab(page, app);
    const tab = page.locator('.pf-tab[data-tab="dorsk"]');
    await expect(tab.locator('.dorsk-keyring')).toHaveText(
        'The keyring is locked, so the account cannot be read. Unlock your keyring (log in to the desktop, or open Passwords and Keys), then try again.',
    );
    await expect(tab.locator('.dorsk-pair')).toHaveCount(0);
    await expect(tab.locator('.dorsk-invite')).toHaveCount(0);
    await expect(tab).not.toContainText('kho khoá');
    await page.screenshot({ path: test.info().outputPath('keyring-locked.png') });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: test.info().outputPath('keyring-locked-1024.png') });
    await stop(app);
    app = null;
});

test('a session ended leaves no bus daemon behind', async () => {
    const s = await session(mkdtempSync(join(state().root, 'dorsk-bus-')));
    const daemon = busDaemonPid(s);
    expect(running(daemon)).toBe(true);
    await endSession(s);
    await until('the bus daemon to end', () => !running(daemon));
});

test('serve mode with no keyring service at all says how to get one', async ({ page }) => {
    const home = mkdtempSync(join(state().root, 'dorsk-nokeyring-'));
    app = await launch(home, 30_000, true, { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, 'no-bus')}` });
    const status = (await serveCall(app, 'dorsk_status')) as { accountErrorCode: string | null };
    expect(status.accountErrorCode).toBe('keyring_missing');
    await openDorskTab(page, app);
    const tab = page.locator('.pf-tab[data-tab="dorsk"]');
    await expect(tab.locator('.dorsk-keyring')).toHaveText(
        "No keyring service is running: start the desktop's keyring or log in to a desktop session.",
    );
    await expect(tab.locator('.dorsk-pair')).toHaveCount(0);
    await page.screenshot({ path: test.info().outputPath('no-keyring.png') });
});
