// Picks the copied pictures that go to the client's review link. A click toggles one, Shift-click
// adds the run from the last clicked one; what is sent keeps the order the pictures arrived in.
import { useState, type MouseEvent } from 'react';
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { formatCount, type Translate } from './format';
import type { PayloadOf } from '../../api/contract.gen';

export const PICK_WIDTH = 780;
// The number of pictures a client preview reads best with.
export const PICK_LOW = 20;
export const PICK_HIGH = 30;

export interface ClientPickDialogProps {
    show: string;
    thumbs: PayloadOf<'ingest-thumb'>[];
    copying: boolean;
    busy: boolean;
    onClose: () => void;
    onSend: (paths: string[]) => void;
}

export function pickAdvice(n: number, t: Translate): { text: string; off: boolean } {
    if (n === 0) return { text: t('ig.pickAdvice'), off: false };
    if (n < PICK_LOW) return { text: t('ig.pickFew', { n: PICK_LOW }), off: true };
    if (n > PICK_HIGH) return { text: t('ig.pickMany', { n: PICK_HIGH }), off: true };
    return { text: t('ig.pickGood'), off: false };
}

export function ClientPickDialog({ show, thumbs, copying, busy, onClose, onSend }: ClientPickDialogProps) {
    const t = useT();
    const [chosen, setChosen] = useState<ReadonlySet<string>>(() => new Set());
    const [last, setLast] = useState<number | null>(null);
    const rated = thumbs.filter((th) => th.stars > 0);
    const advice = pickAdvice(chosen.size, t);

    const click = (index: number, e: MouseEvent) => {
        const path = thumbs[index].path;
        const next = new Set(chosen);
        if (e.shiftKey && last !== null) {
            const [from, to] = last <= index ? [last, index] : [index, last];
            for (let i = from; i <= to; i++) next.add(thumbs[i].path);
        } else if (next.has(path)) next.delete(path);
        else next.add(path);
        setChosen(next);
        setLast(index);
    };
    const send = () => onSend(thumbs.filter((th) => chosen.has(th.path)).map((th) => th.path));

    return (
        <Modal title={t('ig.pickTitleDorsk', { show })} width={PICK_WIDTH} onClose={onClose}>
            <div className="ig-pick-bar">
                <span className="ig-pick-count">{t('ig.pickCount', { n: formatCount(chosen.size), total: formatCount(thumbs.length) })}</span>
                <span className={advice.off ? 'ig-pick-advice off' : 'ig-pick-advice'}>{advice.text}</span>
                <span className="ig-grow" />
                {rated.length > 0 ? (
                    <button className="btn" onClick={() => setChosen(new Set(rated.map((th) => th.path)))}>
                        {t('ig.pickRated', { n: rated.length })}
                    </button>
                ) : null}
                <button className="btn" disabled={chosen.size === 0} onClick={() => setChosen(new Set())}>
                    {t('ig.pickNone')}
                </button>
            </div>
            <div className="ig-pick-grid" role="listbox" aria-multiselectable="true">
                {thumbs.map((th, i) => {
                    const on = chosen.has(th.path);
                    return (
                        <button
                            key={th.path}
                            role="option"
                            aria-selected={on}
                            className={on ? 'ig-pick-cell on' : 'ig-pick-cell'}
                            title={th.name}
                            onClick={(e) => click(i, e)}
                        >
                            <img src={th.url} alt="" loading="lazy" draggable={false} />
                            {on ? <span className="ig-check">✓</span> : null}
                            {th.stars > 0 ? <span className="ig-stars">{'★'.repeat(Math.min(th.stars, 5))}</span> : null}
                        </button>
                    );
                })}
            </div>
            {copying ? <div className="modal-muted">{t('ig.pickStillCopying')}</div> : null}
            <div className="modal-foot">
                <button className="btn" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button className="btn primary" disabled={chosen.size === 0 || busy} onClick={send}>
                    {t('ig.makeDorsk')}
                </button>
            </div>
        </Modal>
    );
}
