// The list layout: one row per item with the chosen columns in their fixed order, and a header
// that sorts by column and chooses the columns.
import { memo, useState, type MouseEvent } from 'react';
import { formatBytes, formatDateTime } from '../common/format';
import { useT } from '../i18n';
import { ContextMenu } from '../shortcuts/ContextMenu';
import type { ListColumn, SortKey } from '../prefs/preferences';
import { useCardData } from './cardData';
import { LabelDot, Magnifier, cardHandlers, dimensionsText, displayName, ratingText, type CardBase } from './Card';

export const LIST_COLUMNS: readonly ListColumn[] = ['tags', 'dimensions', 'rating', 'extension', 'size', 'dateModified', 'dateAdded'];

// The sort key a column header stands for; tags sort nothing.
export const COLUMN_SORT: Record<ListColumn | 'name', SortKey | null> = {
    name: 'title',
    tags: null,
    dimensions: 'dimensions',
    rating: 'rating',
    extension: 'extension',
    size: 'size',
    dateModified: 'dateModified',
    dateAdded: 'dateAdded',
};

const COLUMN_LABEL: Record<ListColumn | 'name', string> = {
    name: 'sort.title',
    tags: 'info.tags',
    dimensions: 'sort.dimensions',
    rating: 'sort.rating',
    extension: 'sort.extension',
    size: 'sort.size',
    dateModified: 'sort.dateModified',
    dateAdded: 'sort.dateAdded',
};

export function orderedColumns(cols: readonly ListColumn[]): ListColumn[] {
    return LIST_COLUMNS.filter((c) => cols.includes(c));
}

export function ListHeader(p: {
    cols: readonly ListColumn[];
    sort: SortKey;
    asc: boolean;
    onSort(key: SortKey): void;
    onCols(cols: ListColumn[]): void;
}) {
    const t = useT();
    const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
    const head = (c: ListColumn | 'name') => {
        const key = COLUMN_SORT[c];
        const active = key !== null && key === p.sort;
        return (
            <div
                key={c}
                className={`g-col g-col-${c}${active ? ' sorted' : ''}`}
                onClick={() => key && p.onSort(key)}
            >
                {t(COLUMN_LABEL[c])}
                {active && <span className="g-sort-dir">{p.asc ? '▲' : '▼'}</span>}
            </div>
        );
    };
    const onContextMenu = (e: MouseEvent) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
    };
    return (
        <div className="g-head" onContextMenu={onContextMenu} onMouseDown={(e) => e.stopPropagation()}>
            {head('name')}
            {orderedColumns(p.cols).map(head)}
            {menu && (
                <ContextMenu
                    x={menu.x}
                    y={menu.y}
                    onClose={() => setMenu(null)}
                    items={LIST_COLUMNS.map((c) => ({
                        label: t(COLUMN_LABEL[c]),
                        checked: p.cols.includes(c),
                        onClick: () =>
                            p.onCols(p.cols.includes(c) ? p.cols.filter((x) => x !== c) : orderedColumns([...p.cols, c])),
                    }))}
                />
            )}
        </div>
    );
}

function cell(c: ListColumn, item: CardBase['item'], tags: string[] | null): string {
    switch (c) {
        case 'tags':
            return (tags ?? []).join(', ');
        case 'dimensions':
            return dimensionsText(item);
        case 'rating':
            return ratingText(item);
        case 'extension':
            return (item.ext ?? '').toUpperCase();
        case 'size':
            return formatBytes(item.size ?? 0);
        case 'dateModified':
            return typeof item.mtimeMs === 'number' ? formatDateTime(item.mtimeMs) : '';
        case 'dateAdded':
            return typeof item.addedAtMs === 'number' ? formatDateTime(item.addedAtMs) : '';
    }
}

export const ListRow = memo(function ListRow(p: CardBase & { cols: readonly ListColumn[]; hoverZoom?: boolean }) {
    const t = useT();
    const card = useCardData(p.item.id, p.detailKey, p.cols.includes('tags'));
    return (
        <div
            className={`g-row${p.selected ? ' selected' : ''}`}
            data-id={p.item.id}
            draggable
            style={{ top: p.box.top, height: p.box.height }}
            {...cardHandlers(p)}
        >
            <div className="g-col g-col-name">
                <span className="g-row-pic">
                    <img src={p.thumb} alt="" loading="lazy" draggable={false} />
                    {p.hoverZoom && <Magnifier />}
                </span>
                <span className="g-row-name">{displayName(p.item)}</span>
                <LabelDot label={p.item.label} t={t} />
                {p.noted && <span className="g-noted" />}
            </div>
            {orderedColumns(p.cols).map((c) => (
                <div key={c} className={`g-col g-col-${c}`}>
                    {cell(c, p.item, card?.tags ?? null)}
                </div>
            ))}
        </div>
    );
});
