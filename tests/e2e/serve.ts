// Starts zelvik-kesta in serve mode on a private XDG tree and reads its KESTA_SERVE line.
import { execFileSync, spawn } from 'node:child_process';
import { createWriteStream, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const top = resolve(__dirname, '../..');

// scripts/run-web-tests names the build's programs; the default is the `make test` build.
export const appBinary = (): string => process.env.KESTA_APP ?? join(top, 'build/apps/desktop/backend/zelvik-kesta');
export const seedBinary = (): string =>
    process.env.KESTA_SEED ?? join(top, 'build/apps/desktop/backend/kesta_seed_library');

export interface Instance {
    pid: number;
    port: number;
    token: string;
    // http://127.0.0.1:<port>/s/<token>/
    base: string;
    home: string;
    // The program runs under scripts/with-keyring, which leads a process group of its own: stop
    // signals the whole group, so the D-Bus session and the keyring daemon end with it.
    group: boolean;
}

export interface E2eState {
    root: string;
    open: Instance;
    locked: Instance;
    items: Record<string, number>;
}

// The tests' instances run under KESTA_AUTOMATION=1 (recorded services, the answer queue, the test
// routes); `automation` false starts the product as a user gets it.
export function xdgEnv(home: string, automation = true): NodeJS.ProcessEnv {
    const { KESTA_AUTOMATION: _inherited, ...rest } = process.env;
    return {
        ...rest,
        ...(automation ? { KESTA_AUTOMATION: '1' } : {}),
        HOME: join(home, 'home'),
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CACHE_HOME: join(home, 'cache'),
        XDG_STATE_HOME: join(home, 'state'),
        XDG_CONFIG_HOME: join(home, 'config'),
    };
}

export const dataDir = (home: string): string => join(home, 'data', 'com.zelvik.kesta');

// A query by the sqlite3 shell on a library the running app holds open: it waits up to 30 s for the
// app's write to end instead of failing at once with "database is locked".
export const sqlite = (db: string, query: string): string =>
    execFileSync('sqlite3', ['-cmd', '.timeout 30000', db, query]).toString().trim();

// Fills the default library of `home` with the files of the folders; the item ids by file name.
export function seed(home: string, folders: string[]): Record<string, number> {
    mkdirSync(dataDir(home), { recursive: true, mode: 0o700 });
    const out = execFileSync(seedBinary(), [join(dataDir(home), 'library.sqlite'), ...folders], {
        env: xdgEnv(home),
    });
    return JSON.parse(out.toString()).items;
}

export interface LaunchOptions {
    // A private Secret Service for this instance (a D-Bus session with an unlocked keyring).
    keyring?: boolean;
    // The keyring's folder, kept between instances (keyring implied): a start over the same
    // keychain, as after a restart.
    keyringDir?: string;
    // Another build of the program (the test-pack one) in place of KESTA_APP's.
    program?: string;
    // Started without --port, as `make run` starts it: the port of the last start when it is free.
    lastPort?: boolean;
}

// `extra` adds variables for this instance only (the fakes' addresses).
export function launch(
    home: string,
    timeoutMs = 30_000,
    automation = true,
    extra: NodeJS.ProcessEnv = {},
    options: LaunchOptions = {},
): Promise<Instance> {
    const bin = options.program ?? appBinary();
    if (!existsSync(bin)) throw new Error(`zelvik-kesta not found at ${bin}; build it or set KESTA_APP`);
    const env: NodeJS.ProcessEnv = { ...xdgEnv(home, automation), ...extra };
    const group = options.keyring === true || options.keyringDir !== undefined;
    if (options.keyringDir !== undefined) {
        env.KESTA_KEYRING_DIR = options.keyringDir;
        env.KESTA_KEYRING_PASSWORD = 'kesta-e2e-kept-keyring';
    }
    // The wrapper points the XDG folders at its own throw-away tree for the keyring daemon; the
    // program gets this instance's tree back through env(1).
    const xdg = ['HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'XDG_CONFIG_HOME'].map(
        (k) => `${k}=${env[k]}`,
    );
    const serveArgs = options.lastPort ? ['--serve'] : ['--serve', '--port', '0'];
    const [file, args] = group
        ? [join(top, 'scripts/with-keyring'), ['/usr/bin/env', ...xdg, bin, ...serveArgs]]
        : [bin, serveArgs];
    const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: group });
    const log = createWriteStream(join(home, 'serve.log'));
    child.stderr.pipe(log);
    return new Promise((ok, fail) => {
        let seen = '';
        const timer = setTimeout(() => {
            process.kill(group ? -child.pid! : child.pid!, 'SIGKILL');
            fail(new Error(`no KESTA_SERVE line within ${timeoutMs} ms; log: ${join(home, 'serve.log')}`));
        }, timeoutMs);
        child.on('exit', (code) => {
            clearTimeout(timer);
            const tail = existsSync(join(home, 'serve.log')) ? readFileSync(join(home, 'serve.log'), 'utf8') : '';
            fail(new Error(`zelvik-kesta --serve ended with ${code} before it listened\n${tail}`));
        });
        child.stdout.on('data', (chunk: Buffer) => {
            seen += chunk.toString();
            const m = /^KESTA_SERVE http:\/\/127\.0\.0\.1:(\d+)\/ ([0-9a-f]{32})$/m.exec(seen);
            if (!m) return;
            clearTimeout(timer);
            child.removeAllListeners('exit');
            // Keep draining stdout so the program never blocks on a full pipe.
            child.stdout.resume();
            const port = Number(m[1]);
            ok({ pid: child.pid!, port, token: m[2], base: `http://127.0.0.1:${port}/s/${m[2]}/`, home, group });
        });
    });
}

// SIGTERM, then SIGKILL after five seconds; by process id only, or by the group of an instance
// that runs under a wrapper.
export async function stop(target: number | Instance): Promise<void> {
    const id = typeof target === 'number' ? target : target.group ? -target.pid : target.pid;
    const alive = (): boolean => {
        try {
            process.kill(id, 0);
            return true;
        } catch {
            return false;
        }
    };
    if (!alive()) return;
    process.kill(id, 'SIGTERM');
    for (let i = 0; i < 50 && alive(); i++) await new Promise((r) => setTimeout(r, 100));
    if (alive()) process.kill(id, 'SIGKILL');
}

export function state(): E2eState {
    const raw = process.env.KESTA_E2E_STATE;
    if (!raw) throw new Error('KESTA_E2E_STATE is not set: run the specs through playwright test');
    return JSON.parse(readFileSync(raw, 'utf8'));
}

// Each call on a connection of its own: serve mode closes a connection idle for its keep-alive
// time, and a call sent on it just as it closes is reset (a browser sends such a call again by
// itself; the test's request context does not).
const ownConnection = { connection: 'close' };

// One command over serve mode with the library key the interface would add; a failed command
// throws its error text.
export async function ipcCall(
    request: {
        post(url: string, options: { data: unknown; headers?: Record<string, string> }): Promise<{ json(): Promise<any> }>;
    },
    app: Instance,
    lib: string,
    cmd: string,
    args: Record<string, unknown> = {},
): Promise<any> {
    const res = await request.post(app.base + 'ipc/' + cmd, { data: { ...args, lib }, headers: ownConnection });
    const body = await res.json();
    if (!body.ok) throw new Error(`${cmd}: ${body.error}`);
    return body.value;
}

// One command over serve mode as it is sent, no library key added: its answer, or "error: " and
// the refusal text.
export async function serveCall(
    app: { base: string },
    cmd: string,
    args: Record<string, unknown> = {},
): Promise<unknown> {
    const res = await fetch(app.base + 'ipc/' + cmd, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
    });
    const body = (await res.json()) as { ok: boolean; value?: unknown; error?: string };
    return body.ok ? body.value : `error: ${body.error}`;
}

// The page address of a window label (a serve-mode test route; an existing label keeps its token).
export async function windowBase(
    request: {
        post(
            url: string,
            options: { data: unknown; headers?: Record<string, string> },
        ): Promise<{ status(): number; json(): Promise<any> }>;
    },
    app: Instance,
    label: string,
): Promise<string> {
    const res = await request.post(app.base + '__test/window', { data: { label }, headers: ownConnection });
    if (res.status() !== 200) throw new Error(`__test/window ${label}: status ${res.status()}`);
    const { token } = (await res.json()) as { token: string };
    return `http://127.0.0.1:${app.port}/s/${token}/`;
}

// An item query with no filter over `scope`, as `count_query` and `query_ids` take it.
export const itemQuery = (scope: Record<string, unknown>, sort: string, asc: boolean) => ({
    scope,
    filter: { search: null, ratings: [], labels: [], tags: [], exts: [], shapes: [], excludeTags: [], excludeExts: [] },
    sort,
    asc,
});
