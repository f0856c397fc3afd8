// What the card holds, whether it was copied before, and the check of its copies on request.
import { useState } from 'react';
import type { CardStatus, CopyCheck } from '../../api/contract.gen';
import { isRefusal, REFUSAL } from '../../api/refusals';
import { useT } from '../../i18n';
import { errorLine, errorTooltip, failureToast } from './format';
import type { CardView, IngestApi } from './ingestApi';
import { busLine, cardTitle, countsLine, datesLine, stateNotes } from './setup';

export function CardBlock({ card }: { card: CardView }) {
    const t = useT();
    const dates = datesLine(card, t);
    return (
        <div className="ig-card">
            <svg className="ig-card-icon" viewBox="0 0 24 24" width="24" height="24" aria-hidden="true">
                {card.bus === 'internal' ? (
                    <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4.6l2 2h8.4A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z" />
                ) : (
                    <path d="M7 3h8.6L19 6.4V19.5A1.5 1.5 0 0 1 17.5 21h-11A1.5 1.5 0 0 1 5 19.5v-15A1.5 1.5 0 0 1 6.5 3zm1.5 2v4h1.5V5zm3 0v4H13V5zm3 0v4H16V5z" />
                )}
            </svg>
            <div className="ig-card-text">
                <div className="ig-card-title">{cardTitle(card)}</div>
                <div className="ig-line">{countsLine(card, t)}</div>
                {dates ? <div className="ig-line">{dates}</div> : null}
                <div className="ig-line">{busLine(card, t)}</div>
            </div>
        </div>
    );
}

export function CardNotes({ card }: { card: CardView }) {
    const t = useT();
    return (
        <>
            {stateNotes(card, t).map((n) => (
                <div key={n.text} className={n.warn ? 'ig-note warn' : 'ig-note ok'}>
                    {n.text}
                </div>
            ))}
        </>
    );
}

type Check = { kind: 'idle' } | { kind: 'checking' } | { kind: 'done'; result: CopyCheck } | { kind: 'failed'; text: string };

// "Check copies again": every copy the card's record lists is read back and compared with the card;
// the copies that differ or cannot be read are listed as the verify errors they are, and the card's
// notes follow the status the check leaves.
export function CheckCopies({ root, ingest, onStatus }: { root: string; ingest: IngestApi; onStatus: (status: CardStatus) => void }) {
    const t = useT();
    const [check, setCheck] = useState<Check>({ kind: 'idle' });
    const run = async () => {
        setCheck({ kind: 'checking' });
        try {
            const result = await ingest.checkCopies(root);
            setCheck({ kind: 'done', result });
            onStatus(result.status);
        } catch (err) {
            setCheck({ kind: 'failed', text: isRefusal(err, REFUSAL.busy) ? t('ig.busy') : failureToast(err, t) });
        }
    };
    return (
        <div className="ig-copy-check">
            <div className="ig-row">
                <button className="btn" disabled={check.kind === 'checking'} onClick={() => void run()}>
                    {t('ig.checkCopies')}
                </button>
                {check.kind === 'checking' ? <span className="ig-hint">{t('ig.checking')}</span> : null}
            </div>
            {check.kind === 'done' && check.result.errors.length === 0 ? (
                <div className="ig-note ok">{t('ig.checkOk', { n: check.result.checked })}</div>
            ) : null}
            {check.kind === 'done' && check.result.errors.length > 0 ? (
                <div className="ig-note warn">
                    {t('ig.checkBad', { n: check.result.errors.length })}
                    <ul className="ig-log">
                        {check.result.errors.map((e, i) => (
                            <li key={i} title={errorTooltip(e, t)}>
                                {errorLine(e, t)}
                            </li>
                        ))}
                    </ul>
                </div>
            ) : null}
            {check.kind === 'failed' ? <div className="ig-error">{check.text}</div> : null}
        </div>
    );
}
