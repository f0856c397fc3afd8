// What the card holds and whether it was copied before.
import { useT } from '../i18n';
import type { CardView } from './ingestApi';
import { busLine, cardTitle, countsLine, datesLine, stateNotes } from './setup';

export function CardBlock({ card }: { card: CardView }) {
    const t = useT();
    const dates = datesLine(card, t);
    return (
        <div className="ig-card">
            <span className="ig-card-icon" aria-hidden="true">
                {card.bus === 'internal' ? '📁' : '💾'}
            </span>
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
