// Where a plug-in's own web view may be laid over its inspector slot: the slot's box cut to the
// inspector's content area, or nothing when it is too small or something lies on top of it.
import { api } from '../api/api';

export interface SlotRect {
    x: number;
    y: number;
    w: number;
    h: number;
    visible: boolean;
}

export const HIDDEN: SlotRect = Object.freeze({ x: 0, y: 0, w: 0, h: 0, visible: false });
export const SLOT_MIN_PX = 8;
const XS = [0.02, 0.35, 0.65, 0.98];
const YS = [0.03, 0.5, 0.97];

interface Box {
    left: number;
    top: number;
    right: number;
    bottom: number;
}

// `topAt` answers the element on top at a window point; `slot` is the slot element.
export function slotRect(
    slot: Element | null,
    content: Element | null,
    topAt: (x: number, y: number) => Element | null,
): SlotRect {
    if (!slot || !content || !slot.isConnected) return HIDDEN;
    const a: Box = slot.getBoundingClientRect();
    const c: Box = content.getBoundingClientRect();
    const left = Math.max(a.left, c.left);
    const top = Math.max(a.top, c.top);
    const right = Math.min(a.right, c.right);
    const bottom = Math.min(a.bottom, c.bottom);
    const w = right - left;
    const h = bottom - top;
    if (w < SLOT_MIN_PX || h < SLOT_MIN_PX) return HIDDEN;
    for (const fx of XS)
        for (const fy of YS) {
            const hit = topAt(left + w * fx, top + h * fy);
            if (hit && hit !== slot && !slot.contains(hit)) return HIDDEN;
        }
    return { x: Math.round(left), y: Math.round(top), w: Math.round(w), h: Math.round(h), visible: true };
}

export const sameRect = (a: SlotRect, b: SlotRect) =>
    a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h && a.visible === b.visible;

type Send = (pluginId: string, rect: SlotRect) => Promise<unknown>;

// The sends of one plug-in go one after the other, and only when the rectangle changed.
export function boundsReporter(pluginId: string, send: Send = (id, r) => api.setInspectorPluginBounds({ pluginId: id, ...r })) {
    let last: SlotRect | null = null;
    let queue: Promise<unknown> = Promise.resolve();
    return (rect: SlotRect) => {
        if (last !== null && sameRect(last, rect)) return;
        last = rect;
        queue = queue.then(() => send(pluginId, rect)).catch(() => {});
    };
}
