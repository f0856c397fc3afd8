// The main window's own overlays: toasts, the error banner and the warming bar.
import { formatCount } from '../common/format';
import type { Toast } from '../model/toasts';

export function Toasts({ toasts, onAction }: { toasts: readonly Toast[]; onAction(t: Toast): void }) {
    return (
        <div className="toasts">
            {toasts.map((t) => (
                <div key={t.id} className={`toast${t.action ? ' has-action' : ''}`} role="status">
                    {t.text}
                    {t.action && (
                        <button type="button" className="toast-btn" onClick={() => onAction(t)}>
                            {t.action.label}
                        </button>
                    )}
                </div>
            ))}
        </div>
    );
}

export function ProgressBar({ className, done, total }: { className: string; done: number; total: number }) {
    const pct = total > 0 ? Math.min(100, (done / total) * 100) : 0;
    return (
        <div className={`bg-bar ${className}`} data-done={done} data-total={total}>
            <div className="bg-bar-fill" style={{ width: `${pct}%` }} />
            <span className="bg-bar-text">
                {formatCount(done)} / {formatCount(total)}
            </span>
        </div>
    );
}
