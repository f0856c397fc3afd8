// The Google Drive upload bar's state: the job's progress while it runs, then its result until
// the user closes it.
import { useCallback, useRef, useState } from 'react';
import type { PayloadOf } from '../../api/contract.gen';

export interface Progress {
    total: number;
    progress: PayloadOf<'drive-progress'> | null;
}

export function useDriveBar() {
    const [drive, setDrive] = useState<Progress | null>(null);
    const [driveResult, setDriveResult] = useState<PayloadOf<'drive-done'> | null>(null);
    const driveTotal = useRef<number | null>(null);

    // The bar shows from the start, with the count the dialog announced and no progress yet.
    const driveStarted = useCallback((total: number) => {
        driveTotal.current = total;
        setDrive({ total, progress: null });
    }, []);
    const driveProgress = useCallback((payload: PayloadOf<'drive-progress'>) => {
        if (driveTotal.current === null) driveTotal.current = payload.total;
        setDrive({ total: driveTotal.current, progress: payload });
    }, []);
    const driveDone = useCallback((payload: PayloadOf<'drive-done'>) => {
        driveTotal.current = null;
        setDrive(null);
        setDriveResult(payload);
    }, []);

    return {
        drive,
        driveResult,
        closeDriveResult: () => setDriveResult(null),
        driveStarted,
        driveProgress,
        driveDone,
    };
}
