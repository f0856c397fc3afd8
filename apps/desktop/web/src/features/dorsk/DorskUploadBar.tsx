// The bar the main window shows while an album uploads: getting ready, then the web copies with
// their bytes and the time left, then the zoom versions; Cancel stops the job.
import { useState } from 'react';
import { api } from '../../api/api';
import type { PayloadOf } from '../../api/contract.gen';
import { formatBytes, formatCount } from '../../common/format';
import { useT } from '../../i18n';
import './dorsk.css';

type Translate = (key: string, values?: Record<string, unknown>) => string;
type JobProgress = PayloadOf<'dorsk://progress'>;

export function etaText(sec: number, t: Translate): string {
    const whole = Math.max(0, Math.round(sec));
    const left = whole >= 60 ? t('dorsk.etaMin', { n: formatCount(Math.ceil(whole / 60)) }) : t('dorsk.etaSec', { n: formatCount(whole) });
    return t('dorsk.eta', { left });
}

// Before the job's first report the bar says it is getting ready.
export function uploadBarState(p: JobProgress | null, total: number, t: Translate): { text: string; fill: number | null } {
    if (p === null) return { text: t('dorsk.starting'), fill: null };
    const all = p.total > 0 ? p.total : total;
    const { done, failed } = p;
    const fill = all > 0 ? Math.min(1, (done + failed) / all) : null;
    if (p.phase === 'zoom') return { text: t('dorsk.zoomProgress', { done: formatCount(done), total: formatCount(all) }), fill };
    let text = t('dorsk.progress', {
        done: formatCount(done),
        failed: formatCount(failed),
        total: formatCount(all),
        sent: formatBytes(p.bytesSent),
        size: formatBytes(p.bytesTotal),
    });
    if (p.etaSec !== null) text += ` · ${etaText(p.etaSec, t)}`;
    return { text, fill };
}

export function DorskUploadBar({ progress, total }: { progress: JobProgress | null; total: number }) {
    const t = useT();
    const [cancelling, setCancelling] = useState(false);
    const { text, fill } = uploadBarState(progress, total, t);
    const cancel = () => {
        setCancelling(true);
        void api.dorskCancel().catch(() => setCancelling(false));
    };
    return (
        <div className="bg-bar dorsk-bar" data-indeterminate={fill === null || undefined}>
            <div className="bg-bar-fill" style={fill === null ? undefined : { width: `${fill * 100}%` }} />
            <span className="bg-bar-text">{text}</span>
            <button type="button" className="dorsk-bar-cancel" disabled={cancelling} onClick={cancel}>
                {t('common.cancel')}
            </button>
        </div>
    );
}
