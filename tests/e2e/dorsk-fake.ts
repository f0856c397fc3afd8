// Starts the fake Dorsk service (the dorsk-fake program of the tests) for a spec, reads its
// DORSK_FAKE line, and offers a small client of its control API.
import { ChildProcess, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { stop } from './serve';

const top = resolve(__dirname, '../..');

// scripts/run-web-tests names it beside KESTA_APP; the default is the `make test` build.
export const dorskFakeBinary = (): string =>
    process.env.KESTA_DORSK_FAKE ?? join(top, 'build/tests/fakes/dorsk/dorsk-fake');

export interface ScriptedAnswer {
    status: number;
    body?: string;
    headers?: Record<string, string>;
    delayMs?: number;
    reset?: boolean;
    // No answer: held until the client gives up and closes the connection.
    stall?: boolean;
    times?: number;
}

export interface LoggedRequest {
    method: string;
    path: string;
    query: string;
    headers: Record<string, string>;
    body: string;
    device: string;
    rejected: string;
    clientPort: number;
    tls: boolean;
}

export interface FinalVerdict {
    albumId: string;
    photoId: string;
    verdict: string;
    note?: string;
    regions?: { x: number; y: number; w: number; h: number; shape: string; note: string }[];
    comment?: string;
    clientName?: string;
}

export interface DorskFake {
    pid: number;
    // http://127.0.0.1:<port>
    http: string;
    // https://127.0.0.1:<tls port>, serving every https://<label>.dorsk.test origin
    https: string;
    tlsPort: number;
    // The CA file that a client trusts for the HTTPS side.
    ca: string;
    control: {
        log(): Promise<LoggedRequest[]>;
        invite(code: string, state: 'valid' | 'used' | 'expired' | 'revoked'): Promise<void>;
        studio(name: string): Promise<void>;
        // A paired device whose token the service accepts.
        device(token: string, id: string): Promise<void>;
        // With serveNewOrigin, requests that reach the fake through newBaseUrl are served as before.
        move(newBaseUrl: string | null, serveNewOrigin?: boolean): Promise<void>;
        // Pairing attempts beyond this many a minute answer 429; null: no limit.
        pairingLimit(attempts: number | null): Promise<void>;
        script(method: string, path: string, answers: ScriptedAnswer[]): Promise<void>;
        // The evidence picture of a finished photo's version, as unpadded base64.
        evidence(albumId: string, photoId: string, version: number, base64: string): Promise<void>;
        // A client's submission for an album (its remote id), in the round layout.
        round(albumId: string, round: Record<string, unknown>): Promise<void>;
        // The client's verdict on a finished photo ("changes" or an approval) with its marked regions.
        verdict(v: FinalVerdict): Promise<void>;
        // The client approves the finished photos.
        approve(albumId: string): Promise<void>;
        reset(): Promise<void>;
    };
    stop(): Promise<void>;
}

export function startDorskFake(timeoutMs = 15_000): Promise<DorskFake> {
    const bin = dorskFakeBinary();
    if (!existsSync(bin)) throw new Error(`dorsk-fake not found at ${bin}; build it or set KESTA_DORSK_FAKE`);
    // Its standard input stays open: the program ends when it closes, so it cannot outlive us.
    const child: ChildProcess = spawn(bin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    return new Promise((ok, fail) => {
        let seen = '';
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            fail(new Error(`no DORSK_FAKE line within ${timeoutMs} ms`));
        }, timeoutMs);
        child.on('exit', (code) => {
            clearTimeout(timer);
            fail(new Error(`dorsk-fake ended with ${code} before it listened`));
        });
        child.stdout!.on('data', (chunk: Buffer) => {
            seen += chunk.toString();
            const m = /^DORSK_FAKE (http:\/\/127\.0\.0\.1:\d+) https:\/\/127\.0\.0\.1:(\d+) (\S+) ([0-9a-f]+)$/m.exec(seen);
            if (!m) return;
            clearTimeout(timer);
            child.removeAllListeners('exit');
            child.stdout!.resume();
            const [, http, tls, ca, token] = m;
            const call = async (method: string, op: string, body?: unknown): Promise<unknown> => {
                const res = await fetch(`${http}/__control/${op}`, {
                    method,
                    headers: { 'X-Control-Token': token, 'Content-Type': 'application/json' },
                    body: body === undefined ? undefined : JSON.stringify(body),
                });
                if (!res.ok) throw new Error(`dorsk-fake control ${op}: ${res.status}`);
                return res.json();
            };
            ok({
                pid: child.pid!,
                http,
                https: `https://127.0.0.1:${tls}`,
                tlsPort: Number(tls),
                ca,
                control: {
                    log: async () => (await call('GET', 'log')) as LoggedRequest[],
                    invite: async (code, state) => void (await call('POST', 'invite', { code, state })),
                    studio: async (name) => void (await call('POST', 'studio', { name })),
                    device: async (token, id) => void (await call('POST', 'device', { token, id })),
                    move: async (newBaseUrl, serveNewOrigin = false) =>
                        void (await call('POST', 'move', { newBaseUrl, serveNewOrigin })),
                    pairingLimit: async (attempts) =>
                        void (await call('POST', 'pairing-limit', { attempts: attempts ?? 0 })),
                    script: async (method, path, answers) => void (await call('POST', 'script', { method, path, answers })),
                    evidence: async (albumId, photoId, version, base64) =>
                        void (await call('POST', 'evidence', { albumId, photoId, version, base64 })),
                    round: async (albumId, round) => void (await call('POST', 'round', { albumId, round })),
                    verdict: async (v) => void (await call('POST', 'verdict', v)),
                    approve: async (albumId) => void (await call('POST', 'approve', { albumId })),
                    reset: async () => void (await call('POST', 'reset')),
                },
                stop: async () => {
                    child.stdin!.end();
                    await stop(child.pid!);
                },
            });
        });
    });
}
