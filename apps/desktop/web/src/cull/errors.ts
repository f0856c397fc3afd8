// Culling failures as texts: the application answers them by code (a refusal code for the run's
// failures, the code as the whole text for the pack's), and the page words each code itself.
import { refusalCode } from '../api/refusals';
import { translate } from '../i18n';

type T = (key: string, values?: Record<string, unknown>) => string;

const CODE_KEYS: Readonly<Record<string, string>> = {
    'cull-pack-missing': 'ai.err.missing',
    'cull-pack-damaged': 'ai.err.damaged',
    'cull-pack-offline': 'ai.err.offline',
    'cull-pack-failed': 'ai.err.pack',
    'cull-pack-busy': 'ai.err.packBusy',
    'cull-helper-failed': 'ai.err.helper',
    'cull-unsupported': 'ai.pack.unsupported',
    'cull-busy': 'ai.busy',
};

// The codes the pack commands answer as their whole text; nothing else is read from a text.
const TEXT_CODES: ReadonlySet<string> = new Set([...Object.keys(CODE_KEYS), 'cull-failed', 'cancelled']);

// The culling code of a failure, or null when it carries none.
export function cullCode(err: unknown): string | null {
    const code = refusalCode(err);
    if (code !== null) return code.startsWith('cull_') || code === 'cancelled' ? code.replace(/_/g, '-') : null;
    const text = err instanceof Error ? err.message : typeof err === 'string' ? err : null;
    return text !== null && TEXT_CODES.has(text) ? text : null;
}

export function codeText(code: string | null, t: T = translate): string {
    const key = code === null ? undefined : CODE_KEYS[code];
    return t(key ?? 'ai.err.other');
}

// "AI Cull: {err}", as every culling failure is shown.
export function cullErrorText(err: unknown, t: T = translate): string {
    return t('ai.error', { err: codeText(cullCode(err), t) });
}

// "Could not download the models: {err}".
export function packFailedText(err: unknown, t: T = translate): string {
    return t('ai.pack.failed', { err: codeText(cullCode(err), t) });
}
