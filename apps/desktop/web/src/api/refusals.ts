// Refusal codes: the stable names that the application sends beside a refusal's text
// ({ ok: false, error, code }). The page tells refusals apart by these codes, never by their
// texts, which are for people and may change their words or language.
import { REFUSAL_CODES, type RefusalCode } from './contract.gen';

export type { RefusalCode };

// A code's name in the page: `lib_switched` is `REFUSAL.libSwitched`. The codes and what each
// means are the application's table (road/refusal.hpp), which the generated module copies.
type Camel<S extends string> = S extends `${infer Head}_${infer Tail}` ? `${Head}${Capitalize<Camel<Tail>>}` : S;

const camel = (code: string) => code.replace(/_(\w)/g, (_m, c: string) => c.toUpperCase());

export const REFUSAL = Object.freeze(Object.fromEntries(REFUSAL_CODES.map((code) => [camel(code), code]))) as {
    readonly [C in RefusalCode as Camel<C>]: C;
};

const KNOWN: ReadonlySet<string> = new Set(REFUSAL_CODES);

// A coded refusal as the transports reject with it. It reads as its text wherever a failure is
// shown (`String(err)`, `err.message`), so only the code is new to the page.
export class Refusal extends Error {
    readonly code: string;

    constructor(code: string, text: string) {
        super(text);
        this.name = 'Refusal';
        this.code = code;
    }

    override toString(): string {
        return this.message;
    }
}

// The code of a rejected call's value, or null for a failure without one (or with a code this
// page does not know). Told by its name rather than by `instanceof`, so a refusal made by
// another copy of this module still counts.
export function refusalCode(err: unknown): RefusalCode | null {
    if (!(err instanceof Error) || err.name !== 'Refusal') return null;
    const code = (err as { code?: unknown }).code;
    return typeof code === 'string' && KNOWN.has(code) ? (code as RefusalCode) : null;
}

export function isRefusal(err: unknown, code: RefusalCode): boolean {
    return refusalCode(err) === code;
}

// A failure that an event reports in its fields: the text, and the code the application sends
// beside it ("errorCode"). A text without a code stays a plain text, which tells nothing apart.
export function failureOf(text: string, code: unknown): string | Refusal {
    return typeof code === 'string' && code !== '' ? new Refusal(code, text) : text;
}
