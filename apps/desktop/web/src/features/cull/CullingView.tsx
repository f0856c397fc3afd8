// Manual culling: one picture at a time over the shown list, rated and labelled from the keyboard.
// A rating key moves on to the next picture, so a shoot is gone through with one hand; the quick
// filter narrows the pictures to those still unrated or to those with enough stars.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { formatCount } from '../../common/format';
import { displayPreviewSize } from '../../data/addresses';
import { useT } from '../../i18n';
import type { Item } from '../../model/useItemList';
import { typingIn } from '../../viewers/item';
import { RatingLabelControls, digitAction, toggledLabel, type LabelColor } from '../../viewers/RatingLabelControls';
import './culling.css';

// "all", "unrated", or at least this many stars.
export type CullFilter = 'all' | 'unrated' | 1 | 2 | 3 | 4 | 5;

export function passesCullFilter(item: Item, f: CullFilter): boolean {
    const rating = item.rating ?? 0;
    if (f === 'all') return true;
    if (f === 'unrated') return rating === 0;
    return rating >= f;
}

export interface CullingViewProps {
    items: readonly Item[];
    // The picture to begin with; the first one when it is not in the list.
    start: number | null;
    rate(item: Item, rating: number): void;
    label(item: Item, label: LabelColor | null): void;
    close(): void;
}

export function CullingView({ items, start, rate, label, close }: CullingViewProps) {
    const t = useT();
    const [filter, setFilter] = useState<CullFilter>('all');
    const [activeId, setActiveId] = useState<number | null>(start);
    const shown = items.filter((it) => passesCullFilter(it, filter));
    const found = shown.findIndex((it) => it.id === activeId);
    // A picture that left the filter hands over to the first one still in it.
    const at = found >= 0 ? found : 0;
    const item = shown[at];
    const latest = useRef({ shown, at, rate, label, close });
    latest.current = { shown, at, rate, label, close };

    useEffect(() => {
        const onKey = (e: KeyboardEvent) => {
            if (typingIn(e.target)) return;
            const l = latest.current;
            const current = l.shown[l.at];
            const go = (to: number) => {
                const next = l.shown[Math.min(Math.max(to, 0), l.shown.length - 1)];
                if (next) setActiveId(next.id);
            };
            if (e.key === 'Escape') l.close();
            else if (e.ctrlKey || e.metaKey || e.altKey) return;
            else if (e.key === 'ArrowRight' || e.key === 'ArrowDown') go(l.at + 1);
            else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') go(l.at - 1);
            else {
                const act = digitAction(e.code);
                if (!act || !current) return;
                if ('rating' in act) {
                    // The next picture is taken before the edit, which may drop this one from the filter.
                    const next = l.shown[l.at + 1];
                    l.rate(current, act.rating);
                    if (next) setActiveId(next.id);
                } else l.label(current, toggledLabel(current.label, act.label));
            }
            e.preventDefault();
            e.stopPropagation();
        };
        window.addEventListener('keydown', onKey, true);
        return () => window.removeEventListener('keydown', onKey, true);
    }, []);

    const stage = useRef<HTMLDivElement>(null);
    const [side, setSide] = useState(0);
    useLayoutEffect(() => {
        const el = stage.current;
        if (!el) return;
        const measure = () => setSide(Math.max(el.clientWidth, el.clientHeight));
        measure();
        if (typeof ResizeObserver === 'undefined') return;
        const ro = new ResizeObserver(measure);
        ro.observe(el);
        return () => ro.disconnect();
    }, []);
    const ratio = typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1;

    return (
        <div className="culling" role="region" data-view="cull" aria-label={t('cull.aria')} data-active={item?.id}>
            <div className="cv-bar">
                <span className="cv-progress">{shown.length > 0 ? t('cull.progress', { n: formatCount(at + 1), total: formatCount(shown.length) }) : ''}</span>
                <label className="cv-filter">
                    {t('cull.quickFilter')}{' '}
                    <select
                        value={String(filter)}
                        onChange={(e) => {
                            const v = e.target.value;
                            setFilter(v === 'all' || v === 'unrated' ? v : (Number(v) as CullFilter));
                            // The digit keys are the view's again once the choice is made.
                            e.target.blur();
                        }}
                    >
                        <option value="all">{t('cull.all')}</option>
                        <option value="unrated">{t('cull.unrated')}</option>
                        {[1, 2, 3, 4, 5].map((n) => (
                            <option key={n} value={n}>
                                {t('cull.minStars', { n })}
                            </option>
                        ))}
                    </select>
                </label>
                <button type="button" className="btn cv-exit" onClick={close}>
                    {t('cull.exit')}
                </button>
            </div>
            <div ref={stage} className="cv-stage">
                {item ? (
                    <img
                        className="cv-img"
                        src={api.previewUrl({ id: item.id, size: displayPreviewSize((side > 0 ? side : 2560) * ratio), version: item.mtimeMs ?? 0 })}
                        alt={item.name ?? ''}
                        draggable={false}
                    />
                ) : (
                    <p className="cv-empty">{t('cull.empty')}</p>
                )}
            </div>
            {item && (
                <div className="cv-foot">
                    <div className="cv-name">{item.title || item.name}</div>
                    <RatingLabelControls rating={item.rating ?? 0} label={item.label ?? null} onRate={(r) => rate(item, r)} onLabel={(l) => label(item, l)} />
                </div>
            )}
            <p className="cv-help">{t('cull.help')}</p>
        </div>
    );
}
