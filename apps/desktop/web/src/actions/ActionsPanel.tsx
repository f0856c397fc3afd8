// The actions panel under the toolbar's actions button: the user's actions with run and edit,
// and the way to a new one.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { fold } from '../common/fold';
import { formatCount } from '../common/format';
import { useFitInWindow } from '../common/placement';
import { displayBinding } from '../shortcuts/registry';
import type { UserAction } from './store';
import './actions.css';

export interface ActionsPanelProps {
    actions: readonly UserAction[];
    selectedCount: number;
    run(action: UserAction): void;
    // null: a new action.
    edit(action: UserAction | null): void;
    close(): void;
}

export function ActionsPanel({ actions, selectedCount, run, edit, close }: ActionsPanelProps) {
    const t = useT();
    const [find, setFind] = useState('');
    const box = useRef<HTMLDivElement>(null);
    useFitInWindow(box);
    const closeRef = useRef(close);
    closeRef.current = close;

    useEffect(() => {
        const onPress = (e: MouseEvent) => {
            const target = e.target as Element;
            if (box.current?.contains(target) || target.closest?.('.tb-actions-btn, .modal')) return;
            closeRef.current();
        };
        const onKey = (e: KeyboardEvent) => {
            if (e.key === 'Escape' && !document.querySelector('.modal')) closeRef.current();
        };
        document.addEventListener('mousedown', onPress, true);
        document.addEventListener('keydown', onKey);
        return () => {
            document.removeEventListener('mousedown', onPress, true);
            document.removeEventListener('keydown', onKey);
        };
    }, []);

    const shown = actions.filter((a) => fold(a.name).includes(fold(find.trim())));
    return (
        <div className="popover act-panel" ref={box}>
            {actions.length > 0 && (
                <input className="field act-input act-find" placeholder={t('ctx.search')} value={find} onChange={(e) => setFind(e.target.value)} />
            )}
            {actions.length === 0 ? (
                <div className="act-empty">
                    <div className="act-empty-title">{t('act.emptyTitle')}</div>
                    <div className="modal-muted">{t('act.emptyNone')}</div>
                </div>
            ) : shown.length === 0 ? (
                <div className="modal-muted act-empty">{t('act.emptySearch')}</div>
            ) : (
                shown.map((a) => (
                    <div key={a.id} className="act-row" data-action={a.name}>
                        <button
                            type="button"
                            className="act-run"
                            title={t('act.runOn', { n: formatCount(selectedCount) })}
                            onClick={() => run(a)}
                        >
                            <span className="act-row-name">{a.name}</span>
                            {a.shortcut && <span className="act-row-key">{displayBinding(a.shortcut)}</span>}
                        </button>
                        <button type="button" className="act-edit" title={t('act.edit')} aria-label={t('act.edit')} onClick={() => edit(a)}>
                            ✎
                        </button>
                    </div>
                ))
            )}
            <button type="button" className="btn act-new" onClick={() => edit(null)}>
                {t('act.newAction')}
            </button>
        </div>
    );
}
