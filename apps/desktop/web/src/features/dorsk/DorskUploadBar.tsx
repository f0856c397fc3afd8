// The bar the main window shows while an album uploads: getting ready, then the web copies with
// their bytes and the time left, then the zoom versions; Cancel stops the job.
import { useState } from 'react';
import { api } from '../../api/api';
import { formatBytes, formatCount } from '../../common/format';
import { useT } from '../../i18n';
import './dorsk.css';

type Translate = (key: string, values?: Record<string, unknown>) => string;

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function etaText(sec: number, t: Translate): string {
    const whole = Math.max(0, Math.round(sec));
    const left = whole >= 60 ? t('dorsk.etaMin', { n: formatCount(Math.ceil(whole / 60)) }) : t('dorsk.etaSec', { n: formatCount(whole) });
    return t('dorsk.eta', { left });
}

export function uploadBarState(progress: unknown, total: number, t: Translate): { text: string; fill: number | null } {
    if (progress === null || typeof progress !== 'object') return { text: t('dorsk.starting'), fill: null };
    const p = progress as Record<string, unknown>;
    const all = num(p.total) > 0 ? num(p.total) : total;
    const done = num(p.done);
    const failed = num(p.failed);
    const fill = all > 0 ? Math.min(1, (done + failed) / all) : null;
    if (p.phase === 'zoom') return { text: t('dorsk.zoomProgress', { done: formatCount(done), total: formatCount(all) }), fill };
    let text = t('dorsk.progress', {
        done: formatCount(done),
        failed: formatCount(failed),
        total: formatCount(all),
        sent: formatBytes(num(p.bytesSent)),
        size: formatBytes(num(p.bytesTotal)),
    });
    if (typeof p.etaSec === 'number' && Number.isFinite(p.etaSec)) text += ` · ${etaText(p.etaSec, t)}`;
    return { text, fill };
}

export function DorskUploadBar({ progress, total }: { progress: unknown; total: number }) {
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
