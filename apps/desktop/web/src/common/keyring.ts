// The keyring's refusals, shared by the views whose account lives in it (Zelvik Dorsk, Google
// Drive): while the keyring is locked, missing or without a default keyring, the account cannot be
// read, which is never "not paired" or "not signed in"; each code's text says what to do.
import type { RefusalCode } from '../api/contract.gen';

type KeyringCode = Extract<RefusalCode, `keyring_${string}`>;

const KEYS: Record<KeyringCode, string> = {
    keyring_locked: 'keyring.locked',
    keyring_missing: 'keyring.missing',
    keyring_no_default: 'keyring.noDefault',
    keyring_failed: 'keyring.failed',
};

// The dictionary key of a keyring code, or null for anything else.
export function keyringKey(code: unknown): string | null {
    return typeof code === 'string' && Object.hasOwn(KEYS, code) ? KEYS[code as KeyringCode] : null;
}

export const KEYRING_CODE_KEYS: Readonly<Record<KeyringCode, string>> = Object.freeze(KEYS);
