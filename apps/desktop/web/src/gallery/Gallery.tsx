// The gallery: the items of the current location in one of four layouts, drawing only the cards
// in view so that tens of thousands of items stay responsive.
import {
    forwardRef,
    memo,
    useCallback,
    useEffect,
    useImperativeHandle,
    useLayoutEffect,
    useMemo,
    useRef,
    useState,
    type DragEvent,
    type MouseEvent,
    type ReactNode,
} from 'react';
import { useT } from '../i18n';
import { data } from '../data/data';
import type { InfoField, Layout, ListColumn, SortKey } from '../prefs/preferences';
import type { Item } from '../model/useItemList';
import { ListHeader, ListRow } from './ListView';
import { Card } from './Card';
import { thumbSide, usePixelRatio } from '../common/pixelRatio';
import { boxHits, place, verticalNeighbor, visible, type Placement } from './layout';
import './gallery.css';

export interface GalleryProps {
    items: readonly Item[];
    notedIds?: ReadonlySet<number>;
    layout: Layout;
    zoom: number;
    showName: boolean;
    showInfo: boolean;
    showAnno: boolean;
    infoField: InfoField;
    gridFill: boolean;
    listCols: readonly ListColumn[];
    sort: SortKey;
    asc: boolean;
    showExt: boolean;
    showExtLabel: boolean;
    // Cards carry the magnifier of the hover preview.
    hoverZoom?: boolean;
    // Backgrounds of transparent thumbnails by item id.
    thumbBgs?: Readonly<Record<string, string>>;
    selected: ReadonlySet<number>;
    detailKey: number;
    emptyText: string | null;
    header?: ReactNode;
    // Stack tops of similar photos: item id → the number of photos under it.
    stacks?: ReadonlyMap<number, number>;
    onOpenStack?(index: number): void;
    onItemClick(index: number, e: MouseEvent): void;
    onDoubleClick(index: number): void;
    onBackgroundClick(): void;
    onBoxSelect(ids: Set<number>, id: number | null): void;
    onContextMenu(index: number, pos: { x: number; y: number }): void;
    onBlankContextMenu?(pos: { x: number; y: number }): void;
    onDragStart(index: number, e: DragEvent): void;
    onZoomStep(step: 1 | -1): void;
    onSort(column: SortKey): void;
    onListCols(cols: ListColumn[]): void;
    onWidth?(width: number): void;
}

export interface GalleryHandle {
    scrollToIndex(i: number): void;
    scrollPage(dir: 1 | -1): void;
    verticalNeighbor(i: number, dir: 1 | -1): number;
    element(): HTMLDivElement | null;
}

// Rows drawn beyond the visible band, so a fast scroll shows no blank edge.
const OVERSCAN = 600;

export const Gallery = memo(
    forwardRef<GalleryHandle, GalleryProps>(function Gallery(props, ref) {
        const t = useT();
        const ratio = usePixelRatio();
        const scroller = useRef<HTMLDivElement>(null);
        const [width, setWidth] = useState(1000);
        const [view, setView] = useState({ top: 0, height: 800 });
        const [band, setBand] = useState<{ x0: number; y0: number; x1: number; y1: number } | null>(null);
        const headerBox = useRef<HTMLDivElement>(null);
        const [headerH, setHeaderH] = useState(0);
        const { items, layout } = props;
        const lines = layout === 'list' ? 0 : (props.showName ? 1 : 0) + (props.showInfo ? 1 : 0) + (props.showAnno ? 1 : 0);

        const placement: Placement = useMemo(
            () => place(items, layout, props.zoom, width, lines),
            [items, layout, props.zoom, width, lines],
        );

        const onWidth = useRef(props.onWidth);
        onWidth.current = props.onWidth;
        useLayoutEffect(() => {
            const el = scroller.current;
            if (!el) return;
            const measure = () => {
                const w = el.clientWidth || 1000;
                setWidth(w);
                setView((v) => ({ ...v, height: el.clientHeight || 800 }));
                onWidth.current?.(w);
                setHeaderH(headerBox.current?.offsetHeight ?? 0);
            };
            measure();
            if (typeof ResizeObserver === 'undefined') return;
            const ro = new ResizeObserver(measure);
            ro.observe(el);
            if (headerBox.current) ro.observe(headerBox.current);
            return () => ro.disconnect();
        }, []);

        const onScroll = useCallback(() => {
            const el = scroller.current;
            if (el) setView({ top: el.scrollTop, height: el.clientHeight || 800 });
        }, []);

        // Ctrl (or Alt) with the wheel steps the zoom instead of scrolling.
        const zoomStep = useRef(props.onZoomStep);
        zoomStep.current = props.onZoomStep;
        useEffect(() => {
            const el = scroller.current;
            if (!el) return;
            const onWheel = (e: WheelEvent) => {
                if (!e.ctrlKey && !e.altKey) return;
                e.preventDefault();
                if (e.deltaY !== 0) zoomStep.current(e.deltaY < 0 ? 1 : -1);
            };
            el.addEventListener('wheel', onWheel, { passive: false });
            return () => el.removeEventListener('wheel', onWheel);
        }, []);

        const listHead = layout === 'list' ? LIST_HEAD : 0;
        const offset = headerH + listHead;

        useImperativeHandle(
            ref,
            () => ({
                scrollToIndex(i: number) {
                    const el = scroller.current;
                    const b = placement.boxes.find((x) => x.index === i);
                    if (!el || !b) return;
                    const top = b.top + offset;
                    if (top < el.scrollTop) el.scrollTop = top - 8;
                    else if (top + b.height > el.scrollTop + el.clientHeight)
                        el.scrollTop = top + b.height - el.clientHeight + 8;
                },
                scrollPage(dir: 1 | -1) {
                    const el = scroller.current;
                    if (el) el.scrollTop += dir * el.clientHeight * 0.9;
                },
                verticalNeighbor: (i: number, dir: 1 | -1) => verticalNeighbor(placement, i, dir),
                element: () => scroller.current,
            }),
            [placement, offset],
        );

        const shown = visible(placement, view.top - offset - OVERSCAN, view.top - offset + view.height + OVERSCAN);

        // Box select: drawn from a press on the background.
        const start = useRef<{ x: number; y: number; base: Set<number> } | null>(null);
        const contentPoint = (e: { clientX: number; clientY: number }) => {
            const el = scroller.current!;
            const r = el.getBoundingClientRect();
            return { x: e.clientX - r.left + el.scrollLeft, y: e.clientY - r.top + el.scrollTop - offset };
        };
        const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
            if (e.button !== 0 || (e.target as HTMLElement).closest('.g-card, .g-row, .g-head, .sf-strip')) return;
            const p = contentPoint(e);
            const base = e.ctrlKey || e.metaKey || e.shiftKey ? new Set(props.selected) : new Set<number>();
            start.current = { ...p, base };
            const move = (ev: globalThis.MouseEvent) => {
                if (!start.current) return;
                const q = contentPoint(ev);
                setBand({ x0: start.current.x, y0: start.current.y, x1: q.x, y1: q.y });
                const hits = boxHits(placement, start.current.x, start.current.y, q.x, q.y);
                const ids = new Set(start.current.base);
                for (const i of hits) ids.add(items[i].id);
                props.onBoxSelect(ids, hits.length ? items[hits[0]].id : null);
            };
            const up = (ev: globalThis.MouseEvent) => {
                window.removeEventListener('mousemove', move);
                window.removeEventListener('mouseup', up);
                const s = start.current;
                start.current = null;
                setBand(null);
                if (s) {
                    const q = contentPoint(ev);
                    if (Math.abs(q.x - s.x) < 3 && Math.abs(q.y - s.y) < 3) props.onBackgroundClick();
                }
            };
            window.addEventListener('mousemove', move);
            window.addEventListener('mouseup', up);
        };

        const onContext = (e: MouseEvent<HTMLDivElement>) => {
            if ((e.target as HTMLElement).closest('.g-card, .g-row')) return;
            e.preventDefault();
            props.onBlankContextMenu?.({ x: e.clientX, y: e.clientY });
        };

        const empty = items.length === 0 && props.emptyText;

        return (
            <div
                className={`gallery layout-${layout}${props.gridFill ? ' grid-fill' : ''}`}
                ref={scroller}
                onScroll={onScroll}
                onMouseDown={onMouseDown}
                onContextMenu={onContext}
                data-count={items.length}
            >
                <div ref={headerBox}>{props.header}</div>
                {layout === 'list' && (
                    <ListHeader cols={props.listCols} sort={props.sort} asc={props.asc} onSort={props.onSort} onCols={props.onListCols} />
                )}
                {empty ? (
                    <div className="g-empty">{props.emptyText}</div>
                ) : (
                    <div className="g-canvas" style={{ height: placement.height }}>
                        {shown.map((b) => {
                            const item = items[b.index];
                            const common = {
                                item,
                                index: b.index,
                                box: b,
                                selected: props.selected.has(item.id),
                                noted: props.notedIds?.has(item.id) ?? false,
                                detailKey: props.detailKey,
                                onItemClick: props.onItemClick,
                                onDoubleClick: props.onDoubleClick,
                                onContextMenu: props.onContextMenu,
                                onDragStart: props.onDragStart,
                            };
                            return layout === 'list' ? (
                                <ListRow key={item.id} {...common} cols={props.listCols} hoverZoom={props.hoverZoom} thumb={data.thumbUrl(item.id, thumbSide(64, ratio), item.mtimeMs ?? 0)} />
                            ) : (
                                <Card
                                    key={item.id}
                                    {...common}
                                    thumb={data.thumbUrl(item.id, thumbSide(Math.max(b.width, b.pic), ratio), item.mtimeMs ?? 0)}
                                    showName={props.showName}
                                    showInfo={props.showInfo}
                                    showAnno={props.showAnno}
                                    infoField={props.infoField}
                                    showExt={props.showExt}
                                    showExtLabel={props.showExtLabel}
                                    hoverZoom={props.hoverZoom}
                                    bg={props.thumbBgs?.[String(item.id)]}
                                    stack={props.stacks?.get(item.id)}
                                    onOpenStack={props.onOpenStack}
                                    t={t}
                                />
                            );
                        })}
                        {band && (
                            <div
                                className="g-band"
                                style={{
                                    left: Math.min(band.x0, band.x1),
                                    top: Math.min(band.y0, band.y1),
                                    width: Math.abs(band.x1 - band.x0),
                                    height: Math.abs(band.y1 - band.y0),
                                }}
                            />
                        )}
                    </div>
                )}
            </div>
        );
    }),
);

const LIST_HEAD = 26;
