// What the window shows of work done in the background: scans, preview warming, the error
// banner and the Google Drive upload bar.
import { useCallback, useEffect, useRef, useState } from 'react';

export const BANNER_MS = 6000;

export interface Progress {
    total: number;
    progress: unknown;
}

export function useBackground() {
    const [scanning, setScanning] = useState<ReadonlyMap<number, number>>(new Map());
    const [warm, setWarm] = useState<{ done: number; total: number } | null>(null);
    const [banner, setBanner] = useState<string | null>(null);
    const [drive, setDrive] = useState<Progress | null>(null);
    const [driveResult, setDriveResult] = useState<unknown>(null);
    const bannerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const driveTotal = useRef<number | null>(null);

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

    // The bar shows from the start, with the count the dialog announced and no progress yet.
    const driveStarted = useCallback((total: number) => {
        driveTotal.current = total;
        setDrive({ total, progress: null });
    }, []);
    const driveProgress = useCallback((payload: unknown) => {
        const total = (payload as { total?: unknown } | null)?.total;
        if (driveTotal.current === null) driveTotal.current = typeof total === 'number' ? total : 0;
        setDrive({ total: driveTotal.current, progress: payload });
    }, []);
    const driveDone = useCallback((payload: unknown) => {
        driveTotal.current = null;
        setDrive(null);
        setDriveResult(payload);
    }, []);

    return {
        scanning,
        warm,
        setWarm,
        banner,
        showBanner,
        drive,
        driveResult,
        closeDriveResult: () => setDriveResult(null),
        scanProgress,
        scanDone,
        clearScans,
        driveStarted,
        driveProgress,
        driveDone,
    };
}
