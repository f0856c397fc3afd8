// Starts the fake Google services (the fake-google program of the tests) for a spec, reads its
// FAKE_GOOGLE line, offers a small client of its control API, and starts serve mode pointed at it.
import { ChildProcess, spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { Instance, LaunchOptions, dataDir, launch, stop } from './serve';

const top = resolve(__dirname, '../..');

// scripts/run-web-tests names it beside KESTA_APP; the default is the `make test` build.
export const googleFakeBinary = (): string =>
    process.env.KESTA_FAKE_GOOGLE ?? join(top, 'build/tests/fakes/google/fake-google');

export interface GoogleRule {
    method?: string;
    pathPrefix: string;
    times?: number;
    status?: number;
    headers?: Record<string, string>;
    body?: string;
    delayMs?: number;
    closeAfterBytes?: number;
    dropReply?: boolean;
    locationOverride?: string;
    rangeOverride?: string;
}

export interface GoogleRequest {
    method: string;
    path: string;
    query: string;
    headers: Record<string, string>;
    bodyLength: number;
    json?: unknown;
    form?: Record<string, string>;
    atMs: number;
    inFlight: number;
    status: number;
    rejected: string;
    scripted: boolean;
}

export interface GoogleNode {
    id: string;
    name: string;
    mimeType: string;
    parents: string[];
    createdTime: number;
    trashed: boolean;
    size: number;
    sha256: string;
    permissions: { id: string; role: string; type: string; emailAddress?: string }[];
    appProperties: Record<string, string>;
}

export type Consent =
    | 'approve'
    | 'deny'
    | 'wrong_state'
    | 'scope_no_drive'
    | 'no_refresh'
    | 'id_token_padded'
    | 'no_id_token';

export interface GoogleFakeOptions {
    clientId?: string;
    clientSecret?: string;
    account?: string;
}

export interface GoogleFake {
    pid: number;
    // http://127.0.0.1:<port>
    base: string;
    clientId: string;
    clientSecret?: string;
    control: {
        requests(): Promise<GoogleRequest[]>;
        files(): Promise<GoogleNode[]>;
        reset(): Promise<void>;
        // Folders at the top of the Drive and, when asked, a live refresh token for the account.
        seed(
            folders: { name: string; createdTime?: number; trashed?: boolean }[],
            refreshToken?: true | string,
        ): Promise<{ folders: string[]; refreshToken?: string }>;
        consent(mode: Consent): Promise<void>;
        tokens(settings: { lifetime?: number; expire?: boolean; revokeGrants?: boolean }): Promise<void>;
        script(rules: GoogleRule[]): Promise<void>;
    };
    // The variables that point an instance at this fake.
    env(): NodeJS.ProcessEnv;
    stop(): Promise<void>;
}

export function startGoogleFake(options: GoogleFakeOptions = {}, timeoutMs = 15_000): Promise<GoogleFake> {
    const bin = googleFakeBinary();
    if (!existsSync(bin)) throw new Error(`fake-google not found at ${bin}; build it or set KESTA_FAKE_GOOGLE`);
    const clientId = options.clientId ?? 'kesta-test.apps.fake';
    const args = ['--port', '0', '--client-id', clientId];
    if (options.clientSecret) args.push('--client-secret', options.clientSecret);
    if (options.account) args.push('--account', options.account);
    const child: ChildProcess = spawn(bin, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    return new Promise((ok, fail) => {
        let seen = '';
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            fail(new Error(`no FAKE_GOOGLE line within ${timeoutMs} ms`));
        }, timeoutMs);
        child.on('exit', (code) => {
            clearTimeout(timer);
            fail(new Error(`fake-google ended with ${code} before it listened`));
        });
        child.stdout!.on('data', (chunk: Buffer) => {
            seen += chunk.toString();
            const m = /^FAKE_GOOGLE (http:\/\/127\.0\.0\.1:\d+) ([0-9a-f]+)$/m.exec(seen);
            if (!m) return;
            clearTimeout(timer);
            child.removeAllListeners('exit');
            child.stdout!.resume();
            const [, base, token] = m;
            const call = async (method: string, op: string, body?: unknown): Promise<unknown> => {
                const res = await fetch(`${base}/_fake/${op}`, {
                    method,
                    headers: { 'X-Fake-Control': token, 'Content-Type': 'application/json' },
                    body: body === undefined ? undefined : JSON.stringify(body),
                });
                if (!res.ok) throw new Error(`fake-google control ${op}: ${res.status}`);
                return res.json();
            };
            ok({
                pid: child.pid!,
                base,
                clientId,
                clientSecret: options.clientSecret,
                control: {
                    requests: async () => (await call('GET', 'requests')) as GoogleRequest[],
                    files: async () => (await call('GET', 'files')) as GoogleNode[],
                    reset: async () => void (await call('POST', 'reset')),
                    seed: async (folders, refreshToken) =>
                        (await call('POST', 'seed', {
                            folders,
                            ...(refreshToken === undefined ? {} : { refreshToken }),
                        })) as { folders: string[]; refreshToken?: string },
                    consent: async (mode) => void (await call('POST', 'consent', { mode })),
                    tokens: async (settings) => void (await call('POST', 'tokens', settings)),
                    script: async (rules) => void (await call('POST', 'script', { rules })),
                },
                env: () => ({ KESTA_TEST_GOOGLE_BASE: base }),
                stop: () => stop(child.pid!),
            });
        });
    });
}

// The OAuth client reaches serve mode the ordinary way: google-oauth.json in the data folder.
export function writeOAuthConfig(home: string, fake: GoogleFake): void {
    mkdirSync(dataDir(home), { recursive: true, mode: 0o700 });
    const installed = { client_id: fake.clientId, ...(fake.clientSecret ? { client_secret: fake.clientSecret } : {}) };
    writeFileSync(join(dataDir(home), 'google-oauth.json'), JSON.stringify({ installed }), { mode: 0o600 });
}

// Serve mode of `home` with the fake's client and addresses.
export function launchWithGoogle(
    home: string,
    fake: GoogleFake,
    timeoutMs = 30_000,
    options: LaunchOptions = {},
): Promise<Instance> {
    writeOAuthConfig(home, fake);
    return launch(home, timeoutMs, true, fake.env(), options);
}
