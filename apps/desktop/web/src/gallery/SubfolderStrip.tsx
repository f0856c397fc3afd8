// The strip of subfolder cards above the gallery: opening a card goes there; the title row opens
// and closes the strip and carries the show-subfolder-content switch.
import type { KeyboardEvent } from 'react';
import { useT } from '../i18n';
import { formatCount } from '../common/format';
import type { StripCard } from '../model/subfolders';

export interface SubfolderStripProps {
    // 'sf.vfolders' or 'sf.folders'.
    label: string;
    // 'sf.vsubs' or 'sf.subs': how a card names its own children.
    subsKey: string;
    cards: readonly StripCard[];
    open: boolean;
    toggle(): void;
    content: { on: boolean; toggle(): void } | null;
    contentCount: number;
    onOpen(card: StripCard): void;
}

export function SubfolderStrip(p: SubfolderStripProps) {
    const t = useT();
    if (p.cards.length === 0) return null;
    const onKey = (card: StripCard) => (e: KeyboardEvent) => {
        if (e.key === 'Enter') {
            e.preventDefault();
            p.onOpen(card);
        }
    };
    return (
        <div className="sf-strip" onMouseDown={(e) => e.stopPropagation()}>
            <div className="sf-title">
                <button type="button" className="sf-toggle" aria-expanded={p.open} onClick={p.toggle}>
                    {p.open ? '▾' : '▸'} {t(p.label, { n: formatCount(p.cards.length) })}
                </button>
                {p.content && (
                    <label className="sf-content">
                        <input type="checkbox" checked={p.content.on} onChange={p.content.toggle} /> {t('sf.content')}
                    </label>
                )}
                <span className="sf-count">
                    {t('sf.items')}: {formatCount(p.contentCount)}
                </span>
            </div>
            {p.open && (
                <div className="sf-cards">
                    {p.cards.map((c) => (
                        <div
                            key={c.key}
                            className="sf-card"
                            tabIndex={0}
                            data-key={c.key}
                            onDoubleClick={() => p.onOpen(c)}
                            onKeyDown={onKey(c)}
                        >
                            <div className="sf-card-name" title={c.name}>
                                {c.name}
                            </div>
                            <div className="sf-card-meta">
                                {t('sf.items')}: {formatCount(c.count)}
                                {c.children > 0 && ` · ${t(p.subsKey)}: ${formatCount(c.children)}`}
                            </div>
                        </div>
                    ))}
                </div>
            )}
        </div>
    );
}
