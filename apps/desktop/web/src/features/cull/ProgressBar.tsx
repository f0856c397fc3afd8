// The running cull in the main window: its progress and a Cancel that asks once.
import { useState } from 'react';
import { formatCount } from '../../common/format';
import type { CullRun } from './controller';

type T = (key: string, values?: Record<string, unknown>) => string;

export function CullProgressBar({ run, t, cancel }: { run: CullRun; t: T; cancel(): void }) {
    const [asked, setAsked] = useState(false);
    const p = run.progress;
    const total = p?.total ?? 0;
    return (
        <div className="cull-bar" data-region="cull-progress">
            <span className="cull-bar-text">
                {p ? t('ai.progress', { done: formatCount(p.done), total: formatCount(p.total) }) : t('ai.starting')}
            </span>
            <div className="cull-meter">
                {total > 0 && p ? (
                    <div className="cull-meter-fill" style={{ width: `${Math.min(100, (p.done / total) * 100)}%` }} />
                ) : (
                    <div className="cull-meter-fill indeterminate" />
                )}
            </div>
            <button
                type="button"
                className="btn"
                disabled={asked}
                onClick={() => {
                    setAsked(true);
                    cancel();
                }}
            >
                {t('common.cancel')}
            </button>
        </div>
    );
}
