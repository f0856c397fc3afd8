// The bar the main window shows while a Drive upload runs: getting ready, JPEG copies, then the
// upload with its bytes and speed, and a Cancel that asks once.
import { useState } from 'react';
import { api } from '../../api/api';
import type { PayloadOf } from '../../api/contract.gen';
import { formatBytes, formatCount } from '../../common/format';
import { useT } from '../../i18n';
import './drive.css';

type Translate = (key: string, values?: Record<string, unknown>) => string;

type DriveProgress = PayloadOf<'drive-progress'>;

// The bar's text and fill (0..1, or null for an indeterminate fill).
export function barState(p: DriveProgress | null, announced: number, t: Translate): { text: string; fill: number | null } {
    if (!p || (p.bytesTotal === 0 && p.done === 0)) return { text: t('drive.starting'), fill: null };
    if (p.phase === 'prepare')
        return {
            text: t('drive.preparing', { done: formatCount(p.done), total: formatCount(p.total) }),
            fill: p.total > 0 ? Math.min(1, p.done / p.total) : null,
        };
    const total = p.total > 0 ? p.total : announced;
    return {
        text: t('drive.progress', {
            done: formatCount(p.done + p.failed),
            total: formatCount(total),
            sent: formatBytes(p.bytesSent),
            size: formatBytes(p.bytesTotal),
            speed: formatBytes(p.speed),
        }),
        fill: p.bytesTotal > 0 ? Math.min(1, p.bytesSent / p.bytesTotal) : null,
    };
}

export function DriveProgressBar({ progress, total }: { progress: DriveProgress | null; total: number }) {
    const t = useT();
    const [cancelling, setCancelling] = useState(false);
    const { text, fill } = barState(progress, total, t);
    const cancel = () => {
        setCancelling(true);
        void api.driveCancelUpload().catch(() => undefined);
    };
    return (
        <div className="bg-bar drive-bar" data-indeterminate={fill === null || undefined}>
            <div className={fill === null ? 'bg-bar-fill drive-bar-busy' : 'bg-bar-fill'} style={fill === null ? undefined : { width: `${fill * 100}%` }} />
            <span className="bg-bar-text">{text}</span>
            <button type="button" className="drive-bar-cancel" disabled={cancelling} onClick={cancel}>
                {t('common.cancel')}
            </button>
        </div>
    );
}
