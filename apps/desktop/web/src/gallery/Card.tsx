// One card of the picture layouts: the thumbnail, the optional name, info and annotation lines,
// the extension badge, the colour label, selection and client-note marks, the font dot and the
// magnifier that opens the hover preview.
import { memo, useEffect, useState, type DragEvent, type MouseEvent } from 'react';
import { formatBytes, formatDateTime } from '../common/format';
import type { InfoField } from '../prefs/preferences';
import { fontInfo } from '../viewers/fontInfoCache';
import type { Item } from '../model/useItemList';
import { useCardData } from './cardData';
import type { Box } from './layout';

export const FONT_EXTENSIONS: readonly string[] = ['ttf', 'otf', 'woff', 'woff2', 'ttc'];

export interface CardEvents {
    onItemClick(index: number, e: MouseEvent): void;
    onDoubleClick(index: number): void;
    onContextMenu(index: number, pos: { x: number; y: number }): void;
    onDragStart(index: number, e: DragEvent): void;
}

export interface CardBase extends CardEvents {
    item: Item;
    index: number;
    box: Box;
    selected: boolean;
    noted: boolean;
    detailKey: number;
    thumb: string;
}

export function displayName(item: Item): string {
    return (item.title && item.title.trim()) || item.name || '';
}

function date(ms: unknown): string {
    return typeof ms === 'number' && ms > 0 ? formatDateTime(ms) : '';
}

export function dimensionsText(item: Item): string {
    return item.width && item.height ? `${item.width} × ${item.height}` : '';
}

export function ratingText(item: Item): string {
    return item.rating ? '★'.repeat(item.rating) : '';
}

export function infoText(item: Item, field: InfoField, tags: readonly string[] | null): string {
    switch (field) {
        case 'dimensions':
            return dimensionsText(item);
        case 'size':
            return formatBytes(item.size ?? 0);
        case 'rating':
            return ratingText(item);
        case 'dateModified':
            return date(item.mtimeMs);
        case 'dateCreated':
            return date(item.createdMs ?? item.addedAtMs);
        case 'tags':
            return (tags ?? []).join(', ');
    }
}

// The eight colour labels the library accepts; anything else draws no dot.
export const LABEL_COLORS: readonly string[] = ['red', 'orange', 'yellow', 'green', 'aqua', 'blue', 'purple', 'pink'];

export function LabelDot({ label, t }: { label: string | null | undefined; t: (key: string) => string }) {
    if (!label || !LABEL_COLORS.includes(label)) return null;
    const name = t(`color.${label}`);
    return <span className="g-label" data-label={label} style={{ background: `var(--label-${label})` }} title={name} aria-label={name} />;
}

// Resting the pointer on it opens the hover preview (HoverPreview watches the class).
export function Magnifier() {
    return (
        <span className="g-zoom" aria-hidden="true">
            <svg viewBox="0 0 16 16" width="12" height="12">
                <circle cx="6.5" cy="6.5" r="4.5" fill="none" stroke="currentColor" strokeWidth="1.6" />
                <path d="M10 10l4 4" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
            </svg>
        </span>
    );
}

export function cardHandlers(p: CardEvents & { index: number }) {
    return {
        onClick: (e: MouseEvent) => {
            e.stopPropagation();
            p.onItemClick(p.index, e);
        },
        onDoubleClick: () => p.onDoubleClick(p.index),
        onContextMenu: (e: MouseEvent) => {
            e.preventDefault();
            p.onContextMenu(p.index, { x: e.clientX, y: e.clientY });
        },
        onDragStart: (e: DragEvent) => p.onDragStart(p.index, e),
        onMouseDown: (e: MouseEvent) => e.stopPropagation(),
    };
}

// Whether the font's file can show Vietnamese: the dot is green when it can.
function FontDot({ item }: { item: Item }) {
    const [vi, setVi] = useState<boolean | null>(null);
    useEffect(() => {
        let live = true;
        void fontInfo(item.id, Number(item.mtimeMs) || 0).then((info) => live && setVi(info?.vietnamese ?? null));
        return () => {
            live = false;
        };
    }, [item.id, item.mtimeMs]);
    if (vi === null) return null;
    return <span className={`g-font-dot${vi ? ' on' : ''}`} />;
}

export interface CardProps extends CardBase {
    showName: boolean;
    showInfo: boolean;
    showAnno: boolean;
    infoField: InfoField;
    showExt: boolean;
    showExtLabel: boolean;
    // The magnifier is drawn while the hover preview is on.
    hoverZoom?: boolean;
    bg?: string;
    // On the top of a stack of similar photos: how many it holds, and what opens it.
    stack?: number;
    onOpenStack?(index: number): void;
    t: (key: string, values?: Record<string, unknown>) => string;
}

function StackBadge({ n, open, t }: { n: number; open(): void; t: CardProps['t'] }) {
    return (
        <button
            type="button"
            className="g-stack"
            title={t('ai.stackTip', { n })}
            onClick={(e) => {
                e.stopPropagation();
                open();
            }}
            onMouseDown={(e) => e.stopPropagation()}
            onDoubleClick={(e) => e.stopPropagation()}
        >
            {n}
        </button>
    );
}

export const Card = memo(function Card(p: CardProps) {
    const { item, box } = p;
    const needCard = p.showAnno || (p.showInfo && p.infoField === 'tags');
    const card = useCardData(item.id, p.detailKey, needCard);
    const ext = (item.ext ?? '').toUpperCase();
    const isFont = FONT_EXTENSIONS.includes((item.ext ?? '').toLowerCase());
    return (
        <div
            className={`g-card${p.selected ? ' selected' : ''}`}
            data-id={item.id}
            draggable
            style={{ left: box.left, top: box.top, width: box.width, height: box.height }}
            {...cardHandlers(p)}
        >
            <div className={`g-pic${p.bg ? ` bg-${p.bg}` : ''}`} style={{ height: box.pic }}>
                <img src={p.thumb} alt="" loading="lazy" decoding="async" draggable={false} />
                {p.showExt && ext && <span className="g-ext">{ext}</span>}
                {p.noted && <span className="g-noted" />}
                {(item.label || isFont) && (
                    <span className="g-marks">
                        <LabelDot label={item.label} t={p.t} />
                        {isFont && <FontDot item={item} />}
                    </span>
                )}
                {p.hoverZoom && <Magnifier />}
                {p.stack !== undefined && p.onOpenStack && (
                    <StackBadge n={p.stack} open={() => p.onOpenStack?.(p.index)} t={p.t} />
                )}
            </div>
            {p.showName && (
                <div className="g-line g-name" title={displayName(item)}>
                    {displayName(item)}
                    {p.showExtLabel && ext && <span className="g-ext-label">{ext}</span>}
                </div>
            )}
            {p.showInfo && (
                <div className="g-line g-info" title={p.t(`info.${p.infoField}`)}>
                    {infoText(item, p.infoField, card?.tags ?? null)}
                </div>
            )}
            {p.showAnno && (
                <div className="g-line g-anno">
                    {[card?.tags.join(', '), card?.note].filter(Boolean).join(' · ')}
                </div>
            )}
        </div>
    );
});
