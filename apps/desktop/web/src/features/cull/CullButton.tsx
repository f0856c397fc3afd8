// The toolbar's culling button for the place shown, with its run ring, fresh dot and the
// one-time hint bubble.
import { useEffect } from 'react';
import { formatCount } from '../../common/format';
import { targetKey, type CullController, type CullTarget } from './controller';

type T = (key: string, values?: Record<string, unknown>) => string;

export const HINT_MS = 10000;

export interface CullButtonProps {
    c: CullController;
    target: CullTarget;
    t: T;
    hint: boolean;
    closeHint(): void;
}

export function CullButton({ c, target, t, hint, closeHint }: CullButtonProps) {
    const key = targetKey(target);
    const mine = c.run !== null && targetKey(c.run.target) === key ? c.run : null;
    const total = mine?.progress?.total ?? 0;
    const counting = mine !== null && total > 0;
    const done = mine?.progress?.done ?? 0;
    const fresh = mine === null && c.fresh === key;
    const numbers = counting ? `${formatCount(done)}/${formatCount(total)}` : '';
    const tip = counting ? `${t('ai.tbTip')} · ${numbers}` : mine === null && fresh ? t('ai.tbFresh') : t('ai.tbTip');
    const showHint = hint && !(c.run !== null && c.run.progress !== null);

    useEffect(() => {
        if (!hint) return;
        const timer = setTimeout(closeHint, HINT_MS);
        return () => clearTimeout(timer);
    }, [hint, closeHint]);

    return (
        <span className="cull-tb">
            <button
                type="button"
                className="tb-btn cull-tb-btn"
                data-action="ai-cull"
                title={tip}
                onClick={() => {
                    closeHint();
                    c.clearFresh();
                    c.open(target);
                }}
            >
                {mine !== null && (
                    <span
                        className={`cull-ring${counting ? '' : ' spinning'}`}
                        style={counting ? { ['--share' as string]: `${Math.min(100, (done / total) * 100)}%` } : undefined}
                    />
                )}
                {t('ai.tb')}
                {counting && <span className="cull-tb-numbers">{numbers}</span>}
                {fresh && <span className="cull-dot" data-fresh="1" />}
            </button>
            {showHint && (
                <div className="cull-hint" role="status">
                    <span>{t('ai.tbHint')}</span>
                    <button type="button" className="cull-hint-close" title={t('ai.close')} aria-label={t('ai.close')} onClick={closeHint}>
                        ×
                    </button>
                </div>
            )}
        </span>
    );
}
