// A serve-mode instance of a spec's own, on a temporary XDG tree, stopped by its process id.
// Specs that change global state (the application lock) use it so that other specs run
// undisturbed.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

export interface Serve {
    proc: ChildProcess;
    origin: string;
    base: string;
    home: string;
}

// The repository's top: the nearest folder above the working folder that holds the app.
function repoTop(): string {
    let dir = process.cwd();
    while (!existsSync(join(dir, 'apps/desktop/backend'))) {
        const up = dirname(dir);
        if (up === dir) return process.cwd();
        dir = up;
    }
    return dir;
}

function appBinary(): string {
    const top = repoTop();
    const candidates = [
        process.env.KESTA_APP,
        ...['build', 'build-web', 'build-release'].map((b) => join(top, b, 'apps/desktop/backend/zelvik-kesta')),
    ].filter((p): p is string => !!p);
    const found = candidates.find((p) => existsSync(p));
    if (!found) throw new Error(`zelvik-kesta not built (looked at ${candidates.join(', ')})`);
    return found;
}

export async function startServe(): Promise<Serve> {
    const home = mkdtempSync(join(tmpdir(), 'kesta-e2e-'));
    const env = {
        ...process.env,
        HOME: join(home, 'home'),
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CACHE_HOME: join(home, 'cache'),
        XDG_STATE_HOME: join(home, 'state'),
    };
    const proc = spawn(appBinary(), ['--serve', '--port', '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = createInterface({ input: proc.stdout! });
    const line = await new Promise<string>((ok, fail) => {
        const timer = setTimeout(() => fail(new Error('serve mode did not start')), 30_000);
        proc.once('exit', (code) => fail(new Error(`serve mode ended with ${code}`)));
        lines.on('line', (l) => {
            if (l.startsWith('KESTA_SERVE ')) {
                clearTimeout(timer);
                ok(l);
            }
        });
    });
    const [, url, token] = line.split(' ');
    const origin = url.replace(/\/$/, '');
    return { proc, origin, base: `${origin}/s/${token}/`, home };
}

export function stopServe(s: Serve | undefined) {
    if (!s) return;
    if (s.proc.pid && s.proc.exitCode === null) process.kill(s.proc.pid, 'SIGTERM');
    rmSync(s.home, { recursive: true, force: true });
}

// A label token for a secondary window; the test routes exist only in serve mode.
export async function labelBase(s: Serve, label: string): Promise<string> {
    const res = await fetch(`${s.base}__test/window`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ label }),
    });
    if (res.status !== 200) throw new Error(`__test/window ${label}: HTTP ${res.status}`);
    const { token } = (await res.json()) as { token: string };
    return `${s.origin}/s/${token}/`;
}

export async function ipc(s: Serve, cmd: string, args: object = {}) {
    const res = await fetch(`${s.base}ipc/${cmd}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
    });
    if (res.status !== 200) throw new Error(`${cmd}: HTTP ${res.status}`);
    return (await res.json()) as { ok: boolean; value?: unknown; error?: unknown };
}
