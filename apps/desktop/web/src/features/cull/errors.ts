// Culling failures as texts: the application answers each with a refusal code, and the page words
// each code itself.
import { refusalCode, REFUSAL, type RefusalCode } from '../../api/refusals';
import { translate } from '../../i18n';

type T = (key: string, values?: Record<string, unknown>) => string;

const CODE_KEYS: Readonly<Partial<Record<RefusalCode, string>>> = {
    [REFUSAL.cullPackMissing]: 'ai.err.missing',
    [REFUSAL.cullPackDamaged]: 'ai.err.damaged',
    [REFUSAL.cullPackOffline]: 'ai.err.offline',
    [REFUSAL.cullPackFailed]: 'ai.err.pack',
    [REFUSAL.cullPackBusy]: 'ai.err.packBusy',
    [REFUSAL.cullHelperFailed]: 'ai.err.helper',
    [REFUSAL.cullUnsupported]: 'ai.pack.unsupported',
    [REFUSAL.cullBusy]: 'ai.busy',
};

// A culling refusal in the page's words; any other failure as "something went wrong".
function codeText(err: unknown, t: T): string {
    const code = refusalCode(err);
    const key = code === null ? undefined : CODE_KEYS[code];
    return t(key ?? 'ai.err.other');
}

// "AI Cull: {err}", as every culling failure is shown.
export function cullErrorText(err: unknown, t: T = translate): string {
    return t('ai.error', { err: codeText(err, t) });
}

// "Could not download the models: {err}".
export function packFailedText(err: unknown, t: T = translate): string {
    return t('ai.pack.failed', { err: codeText(err, t) });
}
