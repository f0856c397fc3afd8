// Panning a zoomed picture by dragging it: the pointer is captured and the offsets follow its
// movement from where the drag began, as far as `bound` lets them (the view's reach), so that
// dragging back moves the picture at once. `ended` hears the end of each drag. Shared by the item
// window and the main window's viewer.
import { useRef, useState, type Dispatch, type PointerEvent as ReactPointerEvent, type SetStateAction } from 'react';
import type { View } from './itemWindowMath';

export function usePanDrag(setView: Dispatch<SetStateAction<View>>, bound: (v: View) => View = (v) => v, ended: () => void = () => {}) {
    const drag = useRef<{ x: number; y: number; ox: number; oy: number } | null>(null);
    const [panning, setPanning] = useState(false);
    const start = (e: ReactPointerEvent<HTMLElement>, ox: number, oy: number) => {
        e.currentTarget.setPointerCapture?.(e.pointerId);
        drag.current = { x: e.clientX, y: e.clientY, ox, oy };
        setPanning(true);
    };
    const move = (e: ReactPointerEvent<HTMLElement>) => {
        const d = drag.current;
        if (!d) return;
        setView((v) => bound({ ...v, ox: d.ox + e.clientX - d.x, oy: d.oy + e.clientY - d.y }));
    };
    const end = (e: ReactPointerEvent<HTMLElement>) => {
        if (!drag.current) return;
        drag.current = null;
        setPanning(false);
        if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
        ended();
    };
    return { panning, start, move, end };
}
