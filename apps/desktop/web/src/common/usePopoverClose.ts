// Closing a drop-down popover: a press outside it (but not on its own button, whose press is the
// toggle) or Escape, which goes no further than the popover. The popover is kept inside the window.
import { useEffect, useRef, type RefObject } from 'react';
import { useFitInWindow } from './placement';

export function usePopoverClose(close: () => void, anchor: string): RefObject<HTMLDivElement | null> {
    const box = useRef<HTMLDivElement>(null);
    const latest = useRef(close);
    latest.current = close;
    useEffect(() => {
        const onPress = (e: MouseEvent) => {
            const target = e.target as Element;
            if (box.current?.contains(target) || target.closest?.(anchor)) return;
            latest.current();
        };
        const onKey = (e: KeyboardEvent) => {
            if (e.key !== 'Escape') return;
            e.stopImmediatePropagation();
            latest.current();
        };
        document.addEventListener('mousedown', onPress, true);
        document.addEventListener('keydown', onKey, true);
        return () => {
            document.removeEventListener('mousedown', onPress, true);
            document.removeEventListener('keydown', onKey, true);
        };
    }, [anchor]);
    useFitInWindow(box);
    return box;
}
