// @vitest-environment node
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { REFUSAL, Refusal, isRefusal, refusalCode } from './refusals';

const BACKEND = resolve(process.cwd(), '../backend');
const header = () => readFileSync(join(BACKEND, 'road/refusal.hpp'), 'utf8');

function sources(dir: string, kinds = /\.(ts|tsx)$/): string[] {
    return readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) return name === 'tests' ? [] : sources(path, kinds);
        return kinds.test(name) ? [path] : [];
    });
}

describe('refusal codes', () => {
    // The road's table, and the codes each feature declares beside its contracts.
    it('are the codes the application sends, no more and no fewer', () => {
        const sent = new Set([...header().matchAll(/CodeRow\{RefusalCode::(\w+), "(\w+)"/g)].map((m) => m[2]));
        for (const file of sources(BACKEND, /\.(cpp|hpp)$/))
            for (const m of readFileSync(file, 'utf8').matchAll(/\bcode<"(\w+)"/g)) sent.add(m[1]);
        expect(sent.size).toBeGreaterThan(0);
        expect(new Set(Object.values(REFUSAL))).toEqual(sent);
    });

    it('tell a refusal by its code, whatever its words', () => {
        const r = new Refusal(REFUSAL.busy, 'some words');
        expect([refusalCode(r), String(r), `${r}`, r.message]).toEqual(['busy', 'some words', 'some words', 'some words']);
        expect(isRefusal(r, REFUSAL.busy)).toBe(true);
        expect(isRefusal(r, REFUSAL.cancelled)).toBe(false);
        // Words, Errors and look-alikes without our name carry no code.
        for (const err of ['busy', new Error('busy'), { code: 'busy' }, Object.assign(new Error('x'), { code: 7 })])
            expect(refusalCode(err)).toBeNull();
    });

    it("leave the switched refusal's words to the dictionaries", () => {
        const text = /lib_switched_text = "([^"]+)"/.exec(header())?.[1];
        expect(text).toBeTruthy();
        const src = resolve(process.cwd(), 'src');
        const holding = sources(src).filter((f) => !f.startsWith(join(src, 'i18n')) && readFileSync(f, 'utf8').includes(text!));
        expect(holding).toEqual([]);
    });
});
