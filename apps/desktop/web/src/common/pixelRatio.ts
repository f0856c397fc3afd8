// The screen's pixel density, followed as the window moves between screens or the page zooms, so
// that every picture the page draws at a CSS size is asked for at the device pixels it covers.
import { useEffect, useState } from 'react';

export function pixelRatio(): number {
    if (typeof window === 'undefined') return 1;
    const r = window.devicePixelRatio;
    return Number.isFinite(r) && r > 0 ? r : 1;
}

export function usePixelRatio(): number {
    const [ratio, setRatio] = useState(pixelRatio);
    useEffect(() => {
        if (typeof window.matchMedia !== 'function') return;
        // A resolution query matches only the density it names: renewed after every change.
        let query: MediaQueryList | null = null;
        const follow = () => {
            query?.removeEventListener('change', follow);
            setRatio(pixelRatio());
            query = window.matchMedia(`(resolution: ${pixelRatio()}dppx)`);
            query.addEventListener('change', follow);
        };
        follow();
        return () => query?.removeEventListener('change', follow);
    }, []);
    return ratio;
}

// The side a picture is asked for: its CSS size in device pixels.
export function thumbSide(cssSide: number, ratio: number): number {
    return Math.ceil(cssSide * ratio);
}
