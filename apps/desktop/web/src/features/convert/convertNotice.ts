// The end of a conversion as the user reads it: the first line of the dialog's done view, and
// the notice the main window shows when the dialog was sent to the background.
import { api } from '../../api/api';
import type { Unlisten } from '../../transport';
import { translate, type Values } from '../../i18n';
import type { PayloadOf } from '../../api/contract.gen';
import { formatCount } from '../../common/format';

// The payload of "convert-done", and one of its failures, as the application declares them.
export type ConvertSummary = PayloadOf<'convert-done'>;
export type ConvertFailed = ConvertSummary['failed'][number];

type Translate = (key: string, values?: Values) => string;

export function doneMessage(s: ConvertSummary, t: Translate): string {
    if (s.error) return t('cv.err', { err: s.error });
    const n = formatCount(s.made);
    if (s.cancelled) return t('cv.cancelled', { n });
    if (s.failed.length > 0) return t('cv.partial', { n, failed: formatCount(s.failed.length) });
    return t('cv.ok', { n });
}

// The folder worth revealing: only when something was made there.
export function revealDir(s: ConvertSummary): string | null {
    return s.dir && s.made > 0 ? s.dir : null;
}

export interface ConvertNotice {
    text: string;
    action?: { label: string; run: () => void };
}

export function noticeFor(s: ConvertSummary, reveal: (dir: string) => void, t: Translate = translate): ConvertNotice {
    let text = doneMessage(s, t);
    if (s.existed > 0) text += ' · ' + t('cv.existed', { n: formatCount(s.existed) });
    const dir = revealDir(s);
    return dir ? { text, action: { label: t('notify.view'), run: () => reveal(dir) } } : { text };
}

// The main window's one background listener: armed when the dialog is hidden, it shows the
// notice for the first "convert-done" and disarms itself; closing the dialog normally disarms it.
export function convertNotice(show: (notice: ConvertNotice) => void, reveal: (dir: string) => void) {
    let unlisten: Unlisten | null = null;
    const disarm = () => {
        unlisten?.();
        unlisten = null;
    };
    const arm = () => {
        if (unlisten) return;
        unlisten = api.onConvertDone((payload) => {
            disarm();
            show(noticeFor(payload, reveal));
        });
    };
    return { arm, disarm, armed: () => unlisten !== null };
}
