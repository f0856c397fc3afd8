// What the card holds and whether it was copied before.
import { useT } from '../../i18n';
import type { CardView } from './ingestApi';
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
