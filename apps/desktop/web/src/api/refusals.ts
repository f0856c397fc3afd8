// Refusal codes: the stable names that the application sends beside a refusal's text
// ({ ok: false, error, code }). The page tells refusals apart by these codes, never by their
// texts, which are for people and may change their words or language.
export const REFUSAL = {
    // The call's `lib` is not the open library's key (the library was switched meanwhile).
    libSwitched: 'lib_switched',
    // The job was dropped or stopped before it finished.
    cancelled: 'cancelled',
    // The job slot is taken by a running job of the same kind.
    busy: 'busy',
    // The item is unknown, or lies in a closed folder lock.
    notFound: 'not_found',
    // One of several items lies in a closed folder lock.
    folderLocked: 'folder_locked',
    // The chosen destination lies inside a source folder of the library.
    destInSource: 'dest_in_source',
    // The picture has no colour settings (any more).
    noDevelop: 'no_develop',
    // The contact sheet would be too large to make.
    tooLarge: 'too_large',
    // The application lock's password does not match, the new one is empty, or too long.
    wrongPassword: 'wrong_password',
    emptyPassword: 'empty_password',
    passwordTooLong: 'password_too_long',
} as const;

export type RefusalCode = (typeof REFUSAL)[keyof typeof REFUSAL];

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

// The code of a rejected call's value, or null for a failure without one. Told by its name rather
// than by `instanceof`, so a refusal made by another copy of this module still counts.
export function refusalCode(err: unknown): string | null {
    if (!(err instanceof Error) || err.name !== 'Refusal') return null;
    const code = (err as { code?: unknown }).code;
    return typeof code === 'string' ? code : null;
}

export function isRefusal(err: unknown, code: RefusalCode): boolean {
    return refusalCode(err) === code;
}
