// A window a browser tab cannot open, drawn over the page as a panel: it moves by its title bar
// (or as its content asks, for a window without one), its corner resizes it, a press brings it to
// the front, and one kept on top stays above the page's other windows. Keys pressed in it stay in
// it, as they would in a window of its own.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { DrawnWindow } from '../transport';
import './page-window.css';

export interface PanelControls {
    // From a press that is moving: the panel follows the pointer from `at` on, until release.
    startMove(at: { clientX: number; clientY: number }): void;
    // The content's size, within the panel's smallest.
    resize(width: number, height: number): void;
    size(): { w: number; h: number };
}

export const TITLE_BAR = 32;
// The part of a panel that always stays in the page, so that it can be taken back.
const KEPT = 48;

export interface Place {
    x: number;
    y: number;
    w: number;
    h: number;
}

// The part of the page windows may take: below `top` (the page's own menu bar, which belongs
// to the main window) to the page's bottom.
export interface PageArea {
    top: number;
    w: number;
    h: number;
}

// Where a window opens: at its own place (a pin's, cascaded over the screen) or in the middle of
// the page, its content no larger than the page, and all of it inside the page.
export function openingPlace(w: DrawnWindow, page: PageArea): Place {
    const bar = w.decorated ? TITLE_BAR : 0;
    const room = page.h - page.top;
    const width = Math.max(1, Math.min(w.width, page.w - 16));
    const height = Math.max(1, Math.min(w.height, room - 16 - bar));
    const x = w.x ?? (page.w - width) / 2;
    const y = w.y ?? page.top + (room - height - bar) / 2;
    return {
        x: Math.round(Math.min(Math.max(x, 0), Math.max(0, page.w - width))),
        y: Math.round(Math.min(Math.max(y, page.top), Math.max(page.top, page.h - height - bar))),
        w: Math.round(width),
        h: Math.round(height),
    };
}

// A moved panel keeps a part of itself in the page, its top below the page's own bar.
export function keptInPage(x: number, y: number, w: number, page: PageArea): { x: number; y: number } {
    return {
        x: Math.min(Math.max(x, KEPT - w), page.w - KEPT),
        y: Math.min(Math.max(y, page.top), page.h - KEPT / 2),
    };
}

// What the page hands each kind of window's panel.
export interface PanelProps {
    window: DrawnWindow;
    area: () => PageArea;
    z: number;
    onRaise: () => void;
}

interface Props {
    window: DrawnWindow;
    area: () => PageArea;
    // Its place among the page's windows; larger is in front.
    z: number;
    closeLabel: string;
    onRaise(): void;
    onClose(): void;
    children: (controls: PanelControls) => ReactNode;
}

export function PageWindowFrame({ window: w, area, z, closeLabel, onRaise, onClose, children }: Props) {
    const [place, setPlace] = useState<Place>(() => openingPlace(w, area()));
    const now = useRef(place);
    now.current = place;
    const minW = w.minWidth ?? 120;
    const minH = w.minHeight ?? 90;

    const startMove = useCallback((at: { clientX: number; clientY: number }) => {
        const from = { ...now.current, mx: at.clientX, my: at.clientY };
        const move = (e: PointerEvent) => {
            const to = keptInPage(from.x + e.clientX - from.mx, from.y + e.clientY - from.my, from.w, area());
            setPlace((p) => ({ ...p, ...to }));
        };
        const end = () => {
            window.removeEventListener('pointermove', move);
            window.removeEventListener('pointerup', end);
            window.removeEventListener('pointercancel', end);
        };
        window.addEventListener('pointermove', move);
        window.addEventListener('pointerup', end);
        window.addEventListener('pointercancel', end);
    }, [area]);

    const controls = useMemo<PanelControls>(
        () => ({
            startMove,
            resize: (width, height) =>
                setPlace((p) => ({ ...p, w: Math.max(minW, Math.round(width)), h: Math.max(minH, Math.round(height)) })),
            size: () => ({ w: now.current.w, h: now.current.h }),
        }),
        [startMove, minW, minH],
    );

    // A window that opens takes the focus, as a window of its own would.
    const box = useRef<HTMLElement>(null);
    useLayoutEffect(() => {
        if (!w.visible) return;
        const first = box.current?.querySelector<HTMLElement>('[tabindex="-1"], iframe');
        first?.focus({ preventScroll: true });
    }, [w.visible]);

    const grip = (e: React.PointerEvent<HTMLDivElement>) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.stopPropagation();
        const from = { ...now.current, mx: e.clientX, my: e.clientY };
        const el = e.currentTarget;
        el.setPointerCapture?.(e.pointerId);
        const move = (m: PointerEvent) => controls.resize(from.w + m.clientX - from.mx, from.h + m.clientY - from.my);
        const end = () => {
            el.removeEventListener('pointermove', move);
            el.removeEventListener('pointerup', end);
            el.removeEventListener('pointercancel', end);
        };
        el.addEventListener('pointermove', move);
        el.addEventListener('pointerup', end);
        el.addEventListener('pointercancel', end);
    };

    const bar = w.decorated ? TITLE_BAR : 0;
    return (
        <section
            ref={box}
            className={`page-window page-window-${w.kind}${w.onTop ? ' on-top' : ''}`}
            role="dialog"
            aria-label={w.title}
            data-label={w.label}
            hidden={!w.visible}
            style={{
                zIndex: (w.onTop ? 900 : 800) + z,
                left: place.x,
                top: place.y,
                width: place.w,
                height: place.h + bar,
            }}
            onPointerDownCapture={onRaise}
            onKeyDown={(e) => e.stopPropagation()}
            onKeyUp={(e) => e.stopPropagation()}
        >
            {w.decorated && (
                <header
                    className="page-window-head"
                    onPointerDown={(e) => {
                        if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
                        e.preventDefault();
                        startMove(e);
                    }}
                >
                    <span className="page-window-title">{w.title}</span>
                    <button type="button" className="page-window-close" title={closeLabel} aria-label={closeLabel} onClick={onClose}>
                        ×
                    </button>
                </header>
            )}
            <div className="page-window-body">{children(controls)}</div>
            {w.decorated && w.resizable && <div className="page-window-grip" aria-hidden="true" onPointerDown={grip} />}
        </section>
    );
}
