// The card that asks the user before an AI assistant's edit reaches the library. The application
// waits for the answer; the card never answers by itself, and an unanswered card ends when the
// application says so ("ai-confirm-closed").
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { actionLine, libraryLine, moreCount, secondsLeft, visibleText, type Part, type PendingCard } from './confirmText';
import './ai-confirm.css';

// Allow waits this long after a new card shows, so a click meant for something else cannot
// approve it.
export const ALLOW_DELAY_MS = 1000;
const TICK_MS = 1000;

function Line({ parts }: { parts: Part[] }) {
    return (
        <>
            {parts.map((p, i) => (p.isolate ? <bdi key={i}>{p.text}</bdi> : <span key={i}>{p.text}</span>))}
        </>
    );
}

export function AiConfirmCard() {
    const t = useT();
    const [card, setCard] = useState<PendingCard | null>(null);
    const [now, setNow] = useState(() => Date.now());
    // The card whose Allow delay has passed; a new card is never ready from its first frame.
    const [readyId, setReadyId] = useState<number | null>(null);
    // Cards whose wait has ended: a fetch answered before their end must not show them again.
    const closed = useRef(new Set<number>());

    useEffect(() => {
        let live = true;
        const offShown = api.onAiConfirm(setCard);
        const offClosed = api.onAiConfirmClosed((id) => {
            closed.current.add(id);
            setCard((shown) => (shown && shown.id === id ? null : shown));
        });
        api.aiConfirmPending().then(
            (waiting) => {
                if (!live || !waiting || closed.current.has(waiting.id)) return;
                // An event may have brought a newer card meanwhile.
                setCard((shown) => (shown && shown.id >= waiting.id ? shown : waiting));
            },
            () => {
                // Nothing shown; a new card arrives by its event.
            },
        );
        return () => {
            live = false;
            offShown();
            offClosed();
        };
    }, []);

    const id = card?.id;
    useEffect(() => {
        if (id === undefined) return;
        setNow(Date.now());
        const ready = window.setTimeout(() => setReadyId(id), ALLOW_DELAY_MS);
        const tick = window.setInterval(() => setNow(Date.now()), TICK_MS);
        return () => {
            window.clearTimeout(ready);
            window.clearInterval(tick);
        };
    }, [id]);

    if (!card) return null;
    const p = card.preview;
    const more = moreCount(p);

    const answer = (approve: boolean) => {
        setCard(null);
        api.aiConfirmAnswer({ id: card.id, approve }).catch(() => {
            // The application ends the wait by its deadline all the same.
        });
    };

    return (
        <Modal key={card.id} title={t('aiEdit.title')} width={440} onClose={() => answer(false)}>
            <div className="ai-confirm" data-card={card.id}>
                <p className="ai-confirm-action">
                    <Line parts={actionLine(t, p)} />
                </p>
                {p.names.length > 0 && (
                    <ul className="ai-confirm-names">
                        {p.names.map((name, i) => (
                            <li key={i}>
                                <bdi>{visibleText(name)}</bdi>
                            </li>
                        ))}
                    </ul>
                )}
                {more > 0 && <p className="modal-muted ai-confirm-more">{t('aiEdit.more', { n: more })}</p>}
                <p className="modal-muted ai-confirm-library">
                    <Line parts={libraryLine(t, p)} />
                </p>
                <p className="modal-muted">{t('aiEdit.safe')}</p>
                <p className="ai-confirm-warn">{t('aiEdit.onlyIfAsked')}</p>
                <div className="modal-foot">
                    <span className="modal-muted ai-confirm-timer">
                        {t('aiEdit.timer', { s: secondsLeft(card.expiresAtMs, now) })}
                    </span>
                    <button type="button" className="btn" autoFocus onClick={() => answer(false)}>
                        {t('aiEdit.decline')}
                    </button>
                    <button type="button" className="btn primary" disabled={readyId !== card.id} onClick={() => answer(true)}>
                        {t('aiEdit.allow')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}

export default AiConfirmCard;
