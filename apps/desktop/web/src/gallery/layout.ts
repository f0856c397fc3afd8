// Where each card of the gallery stands, per layout, so that only the cards in view are drawn.
import type { Layout } from '../prefs/preferences';
import type { Item } from '../model/useItemList';
import { columnsFor, usableWidth } from '../model/navigation';

export const GAP = 8;
export const PAD = 17;
export const LIST_ROW = 28;
export const LINE = 18;

export interface Box {
    index: number;
    left: number;
    top: number;
    width: number;
    height: number;
    // Height of the picture part; the rest holds the text lines.
    pic: number;
}

export interface Placement {
    boxes: Box[];
    height: number;
    // True when boxes are ordered by top (all layouts but waterfall).
    ordered: boolean;
}

function ratio(it: Item): number {
    const w = Number(it.width);
    const h = Number(it.height);
    return w > 0 && h > 0 ? Math.min(5, Math.max(0.2, w / h)) : 1;
}

export function place(items: readonly Item[], layout: Layout, zoom: number, width: number, lines: number): Placement {
    const u = usableWidth(width);
    const text = lines * LINE;
    const boxes: Box[] = [];
    if (layout === 'list') {
        items.forEach((_, index) =>
            boxes.push({ index, left: 0, top: index * LIST_ROW, width: u, height: LIST_ROW, pic: LIST_ROW - 4 }),
        );
        return { boxes, height: items.length * LIST_ROW, ordered: true };
    }
    if (layout === 'grid') {
        const cols = columnsFor(zoom, u);
        const cell = (u + GAP) / cols - GAP;
        const rowH = cell + text + GAP;
        items.forEach((_, index) => {
            const r = Math.floor(index / cols);
            const c = index % cols;
            boxes.push({ index, left: PAD + c * (cell + GAP), top: PAD + r * rowH, width: cell, height: cell + text, pic: cell });
        });
        return { boxes, height: PAD * 2 + Math.ceil(items.length / cols) * rowH, ordered: true };
    }
    if (layout === 'waterfall') {
        const cols = columnsFor(zoom, u);
        const colW = (u + GAP) / cols - GAP;
        const tops = new Array<number>(cols).fill(PAD);
        items.forEach((it, index) => {
            let c = 0;
            for (let k = 1; k < cols; k++) if (tops[k] < tops[c]) c = k;
            const pic = colW / ratio(it);
            boxes.push({ index, left: PAD + c * (colW + GAP), top: tops[c], width: colW, height: pic + text, pic });
            tops[c] += pic + text + GAP;
        });
        return { boxes, height: Math.max(...tops) + PAD, ordered: false };
    }
    // Justified: rows at the zoom height, scaled to fill the width (the last row keeps it).
    let top = PAD;
    let row: { index: number; r: number }[] = [];
    const flush = (fill: boolean) => {
        if (row.length === 0) return;
        const sum = row.reduce((s, x) => s + x.r, 0);
        const h = fill ? (u - GAP * (row.length - 1)) / sum : zoom;
        let left = PAD;
        for (const x of row) {
            const w = x.r * h;
            boxes.push({ index: x.index, left, top, width: w, height: h + text, pic: h });
            left += w + GAP;
        }
        top += h + text + GAP;
        row = [];
    };
    items.forEach((it, index) => {
        row.push({ index, r: ratio(it) });
        const sum = row.reduce((s, x) => s + x.r * zoom, 0) + GAP * (row.length - 1);
        if (sum >= u) flush(true);
    });
    flush(false);
    return { boxes, height: top + PAD, ordered: true };
}

// The boxes that meet the band [from, to).
export function visible(p: Placement, from: number, to: number): Box[] {
    if (!p.ordered) return p.boxes.filter((b) => b.top < to && b.top + b.height > from);
    // First box whose bottom reaches the band; rows are of equal top within a row.
    let lo = 0;
    let hi = p.boxes.length;
    while (lo < hi) {
        const mid = (lo + hi) >> 1;
        const b = p.boxes[mid];
        if (b.top + b.height + GAP <= from) lo = mid + 1;
        else hi = mid;
    }
    // Step back to the row's start.
    while (lo > 0 && p.boxes[lo - 1].top === p.boxes[lo]?.top) lo--;
    const out: Box[] = [];
    for (let i = lo; i < p.boxes.length && p.boxes[i].top < to; i++) out.push(p.boxes[i]);
    return out;
}

// The card above or below card i: the nearest that way among the cards sharing its columns
// (its own column in a waterfall), else the nearest by centre in the next row.
export function verticalNeighbor(p: Placement, i: number, dir: 1 | -1): number {
    const me = p.boxes.find((b) => b.index === i);
    if (!me) return i;
    const cx = me.left + me.width / 2;
    const ahead = p.boxes.filter((b) => (b.top - me.top) * dir > 0.5);
    const overlapping = ahead.filter((b) => b.left < me.left + me.width && b.left + b.width > me.left);
    const pool = overlapping.length > 0 ? overlapping : ahead;
    let best: Box | null = null;
    for (const b of pool) {
        if (!best) {
            best = b;
            continue;
        }
        const dy = (b.top - me.top) * dir;
        const bestDy = (best.top - me.top) * dir;
        const dx = Math.abs(b.left + b.width / 2 - cx);
        const bestDx = Math.abs(best.left + best.width / 2 - cx);
        if (dy < bestDy - 0.5 || (Math.abs(dy - bestDy) <= 0.5 && dx < bestDx)) best = b;
    }
    return best ? best.index : i;
}

// Ids of the boxes that meet a rectangle (gallery coordinates).
export function boxHits(p: Placement, x0: number, y0: number, x1: number, y1: number): number[] {
    const [l, r] = x0 < x1 ? [x0, x1] : [x1, x0];
    const [t, b] = y0 < y1 ? [y0, y1] : [y1, y0];
    return visible(p, t, b)
        .filter((bx) => bx.left < r && bx.left + bx.width > l)
        .map((bx) => bx.index);
}
