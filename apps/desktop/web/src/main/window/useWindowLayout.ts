// The window's size and the gallery's zoom: the zoom each location remembers, the zoom steps that
// depend on the gallery's width, and the sort the list header changes.
import { useCallback, useEffect, useState } from 'react';
import { clampZoom, isTextSort, rememberZoomForLocation, zoomForLocation, type Preferences, type SortKey } from '../../prefs/preferences';
import type { Update } from '../../prefs/usePreferences';
import { zoomStep } from '../../model/navigation';

export function useWindowWidth() {
    const [winWidth, setWinWidth] = useState(() => (typeof window === 'undefined' ? 1200 : window.innerWidth));
    useEffect(() => {
        const onResize = () => setWinWidth(window.innerWidth);
        window.addEventListener('resize', onResize);
        return () => window.removeEventListener('resize', onResize);
    }, []);
    return winWidth;
}

export function useGalleryZoom(prefs: Preferences, update: Update, locationKey: string) {
    const [galleryWidth, setGalleryWidth] = useState<number | null>(null);

    // The remembered zoom of the new location.
    useEffect(() => {
        const z = zoomForLocation(locationKey);
        if (z !== null) update({ zoom: z });
    }, [locationKey, update]);

    const setZoom = useCallback(
        (size: number) => {
            const z = clampZoom(size);
            update({ zoom: z });
            rememberZoomForLocation(locationKey, z);
        },
        [update, locationKey],
    );
    const onZoomStep = useCallback(
        (step: 1 | -1) => setZoom(zoomStep(prefs.zoom, step, prefs.layout, galleryWidth)),
        [setZoom, prefs.zoom, prefs.layout, galleryWidth],
    );
    const onSort = useCallback(
        (key: SortKey) => update((p) => (p.sort === key ? { asc: !p.asc } : { sort: key, asc: isTextSort(key) })),
        [update],
    );
    return { setGalleryWidth, setZoom, onZoomStep, onSort };
}
