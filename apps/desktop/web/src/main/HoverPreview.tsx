// A larger picture of a gallery card while the pointer rests on the card's magnifier, and the
// middle click on a card. The gallery is watched from the document, so it needs no hooks of its
// own. Elsewhere on a tile the pointer only points: the preview would hide the cards beside it.
import { useEffect, useRef, useState } from 'react';
import { pixelRatio, thumbSide } from '../common/pixelRatio';
import { data } from '../data/data';
import type { Preferences } from '../prefs/preferences';
import type { Item } from '../model/useItemList';
import './hover-preview.css';

export const HOVER_DELAY_MS = 400;
export const HOVER_MAX_SIDE = 420;
// Between the pointer and the preview, and between the preview and the window's edge.
const GAP = 16;
const CARD = '.g-card[data-id], .g-row[data-id]';
export const MAGNIFIER = 'g-zoom';

export interface Box {
    w: number;
    h: number;
}

// The preview's size: the item's shape within the largest side.
export function hoverBox(item: Pick<Item, 'width' | 'height'>, maxSide = HOVER_MAX_SIDE): Box {
    const w = item.width ?? 0;
    const h = item.height ?? 0;
    if (!(w > 0 && h > 0)) return { w: maxSide, h: maxSide };
    const f = maxSide / Math.max(w, h);
    return { w: Math.round(w * f), h: Math.round(h * f) };
}

// Beside the pointer, on the side with room, and always inside the window.
export function placeBeside(x: number, y: number, box: Box, win: Box): { left: number; top: number } {
    let left = x + GAP;
    if (left + box.w > win.w - GAP) left = x - GAP - box.w;
    left = Math.max(GAP, Math.min(left, win.w - GAP - box.w));
    const top = Math.max(GAP, Math.min(y - box.h / 2, win.h - GAP - box.h));
    return { left, top };
}

export interface HoverPreviewProps {
    items: readonly Item[];
    preferences: Pick<Preferences, 'viewerHoverZoom'>;
    middleClick(item: Item): void;
}

function cardOf(target: EventTarget | null): HTMLElement | null {
    return target instanceof Element ? (target.closest(CARD) as HTMLElement | null) : null;
}

// The magnifier under the pointer, with its card.
function magnifierOf(target: EventTarget | null): { zoom: HTMLElement; card: HTMLElement } | null {
    const zoom = target instanceof Element ? (target.closest(`.${MAGNIFIER}`) as HTMLElement | null) : null;
    const card = zoom && cardOf(zoom);
    return zoom && card ? { zoom, card } : null;
}

export function HoverPreview({ items, preferences, middleClick }: HoverPreviewProps) {
    const [shown, setShown] = useState<{ item: Item; x: number; y: number } | null>(null);
    const latest = useRef({ items, on: preferences.viewerHoverZoom, middleClick });
    latest.current = { items, on: preferences.viewerHoverZoom, middleClick };

    useEffect(() => {
        let timer: ReturnType<typeof setTimeout> | null = null;
        let card: HTMLElement | null = null;
        let zoom: HTMLElement | null = null;
        let at = { x: 0, y: 0 };
        const itemOf = (el: HTMLElement) => {
            const id = Number(el.dataset.id);
            return latest.current.items.find((it) => it.id === id) ?? null;
        };
        const hide = () => {
            if (timer !== null) clearTimeout(timer);
            timer = null;
            card = null;
            zoom = null;
            setShown(null);
        };
        const onOver = (e: MouseEvent) => {
            const m = magnifierOf(e.target);
            if (m?.zoom === zoom && zoom !== null) return;
            hide();
            if (!m || !latest.current.on) return;
            card = m.card;
            zoom = m.zoom;
            at = { x: e.clientX, y: e.clientY };
            timer = setTimeout(() => {
                timer = null;
                const item = card && itemOf(card);
                if (item) setShown({ item, ...at });
            }, HOVER_DELAY_MS);
        };
        const onMove = (e: MouseEvent) => {
            if (!card) return;
            at = { x: e.clientX, y: e.clientY };
            setShown((s) => (s ? { ...s, ...at } : s));
        };
        const onOut = (e: MouseEvent) => {
            if (zoom && !(e.relatedTarget instanceof Node && zoom.contains(e.relatedTarget))) hide();
        };
        const onDown = (e: MouseEvent) => {
            hide();
            // No autoscroll over a card: the middle button opens it.
            if (e.button === 1 && cardOf(e.target)) e.preventDefault();
        };
        const onAux = (e: MouseEvent) => {
            if (e.button !== 1) return;
            const c = cardOf(e.target);
            const item = c && itemOf(c);
            if (!item) return;
            e.preventDefault();
            latest.current.middleClick(item);
        };
        document.addEventListener('mouseover', onOver);
        document.addEventListener('mousemove', onMove);
        document.addEventListener('mouseout', onOut);
        document.addEventListener('mousedown', onDown);
        document.addEventListener('auxclick', onAux);
        document.addEventListener('wheel', hide, { passive: true });
        return () => {
            hide();
            document.removeEventListener('mouseover', onOver);
            document.removeEventListener('mousemove', onMove);
            document.removeEventListener('mouseout', onOut);
            document.removeEventListener('mousedown', onDown);
            document.removeEventListener('auxclick', onAux);
            document.removeEventListener('wheel', hide);
        };
    }, []);

    useEffect(() => {
        if (!preferences.viewerHoverZoom) setShown(null);
    }, [preferences.viewerHoverZoom]);

    if (!shown) return null;
    return <Preview key={shown.item.id} item={shown.item} x={shown.x} y={shown.y} />;
}

// Nothing shows until the picture has loaded: an empty frame would only flash.
function Preview({ item, x, y }: { item: Item; x: number; y: number }) {
    const [loaded, setLoaded] = useState(false);
    const box = hoverBox(item);
    const win = typeof window === 'undefined' ? { w: 1200, h: 800 } : { w: window.innerWidth, h: window.innerHeight };
    const { left, top } = placeBeside(x, y, box, win);
    return (
        <div
            className={`hover-preview${loaded ? ' loaded' : ''}`}
            data-id={item.id}
            style={{ left, top, width: box.w, height: box.h }}
        >
            <img
                src={data.thumbUrl(item.id, thumbSide(Math.max(box.w, box.h), pixelRatio()), item.mtimeMs ?? 0)}
                alt=""
                draggable={false}
                onLoad={() => setLoaded(true)}
            />
        </div>
    );
}
