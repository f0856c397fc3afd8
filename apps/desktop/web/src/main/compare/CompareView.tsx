// Two to four pictures side by side, each with its rating and label strip. The digit keys act on
// the active picture only, so they are taken here before the window's own keys see them.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { typingIn } from '../../viewers/item';
import type { Item } from '../../model/useItemList';
import { screenUrl } from '../viewer/Stage';
import { viewerItem } from '../viewer/Viewer';
import { RatingLabelControls, digitAction, toggledLabel, type LabelColor } from '../../viewers/RatingLabelControls';
import './compare.css';

export const MAX_COMPARED = 4;

export interface CompareViewProps {
    items: readonly Item[];
    rate(item: Item, rating: number): void;
    label(item: Item, label: LabelColor | null): void;
    close(): void;
}

export function CompareView({ items, rate, label, close }: CompareViewProps) {
    const t = useT();
    const shown = items.slice(0, MAX_COMPARED);
    const [active, setActive] = useState(0);
    const root = useRef<HTMLDivElement>(null);
    const [cell, setCell] = useState(0);
    const latest = useRef({ shown, active, rate, label, close });
    latest.current = { shown, active, rate, label, close };

    useEffect(() => {
        const onKey = (e: KeyboardEvent) => {
            if (typingIn(e.target)) return;
            const l = latest.current;
            if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                l.close();
                return;
            }
            if (e.ctrlKey || e.metaKey || e.altKey) return;
            const act = digitAction(e.code);
            const item = l.shown[Math.min(l.active, l.shown.length - 1)];
            if (!act || !item) return;
            e.preventDefault();
            e.stopPropagation();
            if ('rating' in act) l.rate(item, act.rating);
            else l.label(item, toggledLabel(item.label, act.label));
        };
        window.addEventListener('keydown', onKey, true);
        return () => window.removeEventListener('keydown', onKey, true);
    }, []);

    useLayoutEffect(() => {
        const el = root.current;
        if (!el) return;
        const measure = () => setCell(Math.max(el.clientWidth / Math.max(1, latest.current.shown.length), el.clientHeight));
        measure();
        if (typeof ResizeObserver === 'undefined') return;
        const ro = new ResizeObserver(measure);
        ro.observe(el);
        return () => ro.disconnect();
    }, []);
    const ratio = typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1;

    return (
        <div className="compare" data-view="compare" aria-label={t('cmp.aria')} data-count={shown.length}>
            <div className="cmp-bar">
                <span className="cmp-title">{t('cmp.title', { n: shown.length })}</span>
                <button type="button" className="vw-btn cmp-close" onClick={close}>
                    ✕
                </button>
            </div>
            <div ref={root} className="cmp-grid" style={{ gridTemplateColumns: `repeat(${shown.length}, minmax(0, 1fr))` }}>
                {shown.map((it, i) => (
                    <div
                        key={it.id}
                        className={`cmp-cell${i === active ? ' active' : ''}`}
                        data-id={it.id}
                        onMouseDown={() => setActive(i)}
                    >
                        <div className="cmp-pic">
                            <img className="cmp-img" src={screenUrl(viewerItem(it), cell > 0 ? cell : 2560, ratio)} alt={it.name ?? ''} draggable={false} />
                        </div>
                        <div className="cmp-name">{it.title || it.name}</div>
                        <RatingLabelControls
                            rating={it.rating ?? 0}
                            label={it.label ?? null}
                            onRate={(r) => {
                                setActive(i);
                                rate(it, r);
                            }}
                            onLabel={(l) => {
                                setActive(i);
                                label(it, l);
                            }}
                        />
                    </div>
                ))}
            </div>
        </div>
    );
}
