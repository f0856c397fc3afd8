// What the page shows when the program behind it has stopped (it quit, was stopped, or crashed):
// that it has, and how to start it again, with the command the program said it was started by;
// once the same address answers this page again, that it is back, with a reload. While the
// program is gone the page is held under the notice: its commands would go nowhere, and the
// transport sends none.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { holdFocus, RANK_GONE } from '../common/focusHold';
import type { ProgramState, ProgramWatch } from '../liveness';
import { transport } from '../transport';
import './programNotice.css';

function useProgramState(watch: ProgramWatch | undefined): ProgramState {
    const [state, setState] = useState<ProgramState>(watch?.state ?? 'running');
    useEffect(() => {
        if (!watch) return;
        setState(watch.state);
        return watch.subscribe(setState);
    }, [watch]);
    return state;
}

export function ProgramNotice({ watch = transport().program }: { watch?: ProgramWatch }) {
    const again = transport().startCommand?.() ?? '';
    const t = useT();
    const state = useProgramState(watch);
    const card = useRef<HTMLDivElement>(null);
    const held = state === 'stopping' || state === 'stopped' || state === 'moved';

    useEffect(() => {
        if (!held || !card.current) return;
        card.current.focus();
        return holdFocus(card.current, RANK_GONE, () => card.current?.focus());
    }, [held]);

    if (!watch || state === 'running') return null;
    if (state === 'back')
        return (
            <div className="program-back" role="alert" data-program="back">
                <strong>{t('gone.back')}</strong>
                <span>{t('gone.backText')}</span>
                <button type="button" className="btn primary" onClick={() => location.reload()}>
                    {t('gone.reload')}
                </button>
                <button type="button" className="btn" onClick={() => watch.dismiss()}>
                    {t('gone.close')}
                </button>
            </div>
        );
    const title =
        state === 'stopping'
            ? 'gone.stopping'
            : state === 'moved'
              ? 'gone.back'
              : watch.restarting
                ? 'gone.restarting'
                : 'gone.stopped';
    return (
        <div className="program-gone" data-program={state}>
            <div className="program-gone-card" role="alertdialog" aria-modal="true" aria-labelledby="program-gone-title" tabIndex={-1} ref={card}>
                <h2 id="program-gone-title">{t(title)}</h2>
                {state === 'stopped' && !watch.restarting && (
                    <>
                        <p>{t('gone.text')}</p>
                        {again && (
                            <>
                                <p>{t('gone.how')}</p>
                                <code>{again}</code>
                            </>
                        )}
                    </>
                )}
                {state === 'moved' && <p>{t('gone.moved')}</p>}
            </div>
        </div>
    );
}
