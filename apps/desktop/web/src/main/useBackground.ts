// What the window shows of work done in the background: scans, preview warming, the error
// banner and the Google Drive upload bar (the Drive feature's own state).
import { useCallback, useEffect, useRef, useState } from 'react';
import { useDriveBar } from '../features/drive';

export const BANNER_MS = 6000;

export function useBackground() {
    const [scanning, setScanning] = useState<ReadonlyMap<number, number>>(new Map());
    const [warm, setWarm] = useState<{ done: number; total: number } | null>(null);
    const [banner, setBanner] = useState<string | null>(null);
    const bannerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const drive = useDriveBar();

    const showBanner = useCallback((text: string) => {
        setBanner(text);
        if (bannerTimer.current !== null) clearTimeout(bannerTimer.current);
        bannerTimer.current = setTimeout(() => {
            bannerTimer.current = null;
            setBanner(null);
        }, BANNER_MS);
    }, []);

    useEffect(
        () => () => {
            if (bannerTimer.current !== null) clearTimeout(bannerTimer.current);
        },
        [],
    );

    const scanProgress = useCallback((id: number, seen: number) => {
        setScanning((m) => new Map(m).set(id, seen));
    }, []);
    const scanDone = useCallback((id: number) => {
        setScanning((m) => {
            if (!m.has(id)) return m;
            const next = new Map(m);
            next.delete(id);
            return next;
        });
    }, []);
    const clearScans = useCallback(() => setScanning(new Map()), []);

    return {
        scanning,
        warm,
        setWarm,
        banner,
        showBanner,
        scanProgress,
        scanDone,
        clearScans,
        ...drive,
    };
}
