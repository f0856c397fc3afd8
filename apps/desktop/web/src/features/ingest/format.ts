// Texts of the run panel: durations, percentages and speeds, and an error record as the user reads
// it. The record's kind and OS kind are dictionary keys; only the detail comes as it is.
import type { EjectKind, IngestErr } from '../../api/contract.gen';
import { errorText } from '../../common/errors';
import { translate, type Values } from '../../i18n';

export { formatBytes, formatCount } from '../../common/format';

export type Translate = (key: string, values?: Values) => string;

// The duration taken to the nearest whole second, never below 0.
export function formatDuration(ms: number, t: Translate = translate): string {
    const total = Number.isFinite(ms) ? Math.max(0, Math.round(ms / 1000)) : 0;
    if (total < 60) return t('ig.sec', { s: total });
    if (total < 3600) return t('ig.min', { m: Math.floor(total / 60), s: total % 60 });
    return t('ig.hour', { h: Math.floor(total / 3600), m: Math.floor((total % 3600) / 60) });
}

// Whole per cent of done over total, 0 without a total, never above 100.
export function percentOf(done: number, total: number): number {
    if (!(total > 0)) return 0;
    return Math.min(100, Math.floor((Math.max(0, done) / total) * 100));
}

// "93 MB/s"; empty when nothing moves, so callers leave the part out.
export function speedText(mbps: number | null | undefined): string {
    return typeof mbps === 'number' && mbps > 0 ? `${Math.round(mbps)} MB/s` : '';
}

export function codeText(err: Pick<IngestErr, 'code'>, t: Translate = translate): string {
    return t(`ig.err.${err.code}`);
}

// The OS kind's text when there is a kind, else the system's own text, else the detail.
export function osText(err: Pick<IngestErr, 'os' | 'osText' | 'detail'>, t: Translate = translate): string {
    if (err.os) return t(`ig.os.${err.os}`);
    return err.osText || err.detail || '';
}

// A line of the error log: "rel: error text[: OS text]".
export function errorLine(err: IngestErr, t: Translate = translate): string {
    const os = osText(err, t);
    return `${err.rel}: ${codeText(err, t)}${os ? `: ${os}` : ''}`;
}

// The line's tooltip: every part the record has.
export function errorTooltip(err: IngestErr, t: Translate = translate): string {
    return [err.rel, codeText(err, t), err.detail, err.osText].filter((p) => !!p).join(': ');
}

// A fatal run error under the light: the kind's text, then the detail (the path, the sizes …),
// then the system's reason when it gave one (the drive is read-only, full …).
export function fatalText(err: IngestErr, t: Translate = translate): string {
    const parts = [codeText(err, t)];
    if (err.detail) parts.push(err.detail);
    if (err.os) parts.push(t(`ig.os.${err.os}`));
    else if (err.osText) parts.push(err.osText);
    return parts.join(': ');
}

// An eject that failed, as a sentence that says what to do: by its kind; a plain failure gives
// the system's own text.
export function ejectFailText(kind: EjectKind | null, error: string, t: Translate = translate): string {
    if (kind === 'noService') return t('ig.ejectNoService');
    if (kind === 'busy') return t('ig.ejectBusy');
    if (kind === 'denied') return t('ig.ejectDenied');
    return t('ig.ejectFail', { err: error });
}

// A failed hand-off or grouping as its toast reads.
export function failureToast(err: unknown, t: Translate = translate): string {
    return t('ig.err', { err: errorText(err) });
}
