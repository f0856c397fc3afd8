// The application's settings the preferences dialog shows: read when the dialog opens (each
// value stays unknown, its rows dimmed, until it answers), changed through their commands, and
// read again after a failed change. Failures land on the dialog's one error line.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { errorText } from '../common/errors';
import { asCollect, type CollectStatus, collectSettings } from '../features/collect';
import { type DriveEntry, type DriveStatus, useDriveSettings } from '../features/drive';
import { translate } from '../i18n';
import { getLockStatus, lockNow, type LockStatus } from '../lock/client';
import { getAutostart, setAutostart } from '../prefs/store';

export interface Transparency {
    supported: boolean;
    on: boolean;
}

export interface AutoImport {
    enabled: boolean;
    folder: string | null;
    notify: boolean;
}

export type { DriveStatus };

export interface Backend {
    lock: LockStatus | null;
    autostart: boolean | null;
    transparency: Transparency | null;
    iptc: boolean | null;
    collect: CollectStatus | null;
    autoImport: AutoImport | null;
    drive: DriveStatus | null;
    driveHistory: DriveEntry[] | null;
    signingOut: boolean;
    appFolder: string;
    error: string | null;
}

const INITIAL: Backend = {
    lock: null,
    autostart: null,
    transparency: null,
    iptc: null,
    collect: null,
    autoImport: null,
    drive: null,
    driveHistory: null,
    signingOut: false,
    appFolder: 'Zelvik',
    error: null,
};

function asTransparency(v: unknown): Transparency | null {
    if (typeof v === 'boolean') return { supported: true, on: v };
    const o = v as Partial<Transparency> | null;
    return o && typeof o === 'object' ? { supported: o.supported === true, on: o.on === true } : null;
}

export function asAutoImport(v: unknown): AutoImport | null {
    const o = v as Partial<AutoImport> | null;
    if (!o || typeof o !== 'object') return null;
    return { enabled: o.enabled === true, folder: typeof o.folder === 'string' && o.folder !== '' ? o.folder : null, notify: o.notify !== false };
}

// The page root's class follows the transparency the application reports.
function applyVibrancy(t: Transparency) {
    if (typeof document === 'undefined') return;
    document.documentElement.classList.toggle('vibrancy', t.supported && t.on);
}

export function usePrefsBackend(wantDrive: boolean, toast: (text: string) => void) {
    const [state, setState] = useState<Backend>(INITIAL);
    const open = useRef(true);
    const put = useCallback((patch: Partial<Backend>) => {
        if (open.current) setState((s) => ({ ...s, ...patch }));
    }, []);
    const fail = useCallback((err: unknown) => put({ error: errorText(err) }), [put]);

    const readLock = useCallback(() => getLockStatus().then((lock) => put({ lock }), fail), [put, fail]);
    const readAutostart = useCallback(() => getAutostart().then((autostart) => put({ autostart }), fail), [put, fail]);
    const readTransparency = useCallback(
        () =>
            api.transparencyGet().then((v) => {
                const transparency = asTransparency(v);
                put({ transparency });
                if (transparency) applyVibrancy(transparency);
            }, fail),
        [put, fail],
    );
    const readIptc = useCallback(() => api.iptcTagsGet().then((v) => put({ iptc: v === true }), fail), [put, fail]);
    const readCollect = useCallback(() => collectSettings.read().then((v) => put({ collect: asCollect(v) }), fail), [put, fail]);
    const readAutoImport = useCallback(
        () => api.getAutoImport().then((v) => put({ autoImport: asAutoImport(v) }), fail),
        [put, fail],
    );
    useEffect(() => {
        open.current = true;
        void readLock();
        void readAutostart();
        void readTransparency();
        void readIptc();
        void readCollect();
        void readAutoImport();
        api.appFolderName().then(
            (name) => typeof name === 'string' && name !== '' && put({ appFolder: name }),
            () => {},
        );
        return () => {
            open.current = false;
        };
    }, [readLock, readAutostart, readTransparency, readIptc, readCollect, readAutoImport, put]);

    const drive = useDriveSettings(wantDrive, put, fail, toast);

    const latest = useRef(state);
    latest.current = state;

    // Shown at once; the answer replaces it; a failure shows the error and reads again.
    const saveAutoImport = useCallback(
        (next: AutoImport) => {
            put({ autoImport: next, error: null });
            api.setAutoImport({ settings: next }).then(
                (answer) => put({ autoImport: asAutoImport(answer) ?? next }),
                (err) => {
                    fail(err);
                    void readAutoImport();
                },
            );
        },
        [put, fail, readAutoImport],
    );

    const actions = {
        clearError: () => put({ error: null }),
        setAutostart(on: boolean) {
            put({ autostart: on, error: null });
            setAutostart(on).catch((err: unknown) => {
                put({ error: translate('pf.autostartFail', { err: errorText(err) }) });
                void readAutostart();
            });
        },
        setTransparency(on: boolean) {
            const cur = latest.current.transparency;
            if (!cur) return;
            put({ transparency: { ...cur, on }, error: null });
            api.transparencySet({ on }).then(
                (answer) => {
                    const t = asTransparency(answer) ?? { supported: cur.supported, on: answer === null ? on : cur.on };
                    put({ transparency: t });
                    applyVibrancy(t);
                },
                (err) => {
                    fail(err);
                    void readTransparency();
                },
            );
        },
        setIptc(on: boolean) {
            put({ iptc: on, error: null });
            api.iptcTagsSet({ on }).then(
                (answer) => typeof answer === 'boolean' && put({ iptc: answer }),
                (err) => {
                    fail(err);
                    void readIptc();
                },
            );
        },
        setCollectDir(folderId: number | null) {
            put({ error: null });
            collectSettings.setFolder(folderId).then(
                () => void readCollect(),
                (err) => {
                    fail(err);
                    void readCollect();
                },
            );
        },
        revokeTokens() {
            collectSettings.revokeTokens().then(() => toast(translate('pf.allPairedExtensionsWereRevoked')), fail);
        },
        saveAutoImport,
        // Turning on without a folder asks for one first; a cancelled picker leaves it off.
        async toggleAutoImport() {
            const cur = latest.current.autoImport;
            if (!cur) return;
            if (cur.enabled) return saveAutoImport({ ...cur, enabled: false });
            if (cur.folder !== null) return saveAutoImport({ ...cur, enabled: true });
            const folder = await api.pickFolder();
            if (folder === null) return;
            saveAutoImport({ ...cur, enabled: true, folder });
        },
        async chooseAutoImportFolder() {
            const cur = latest.current.autoImport;
            if (!cur) return;
            const folder = await api.pickFolder();
            if (folder !== null) saveAutoImport({ ...latest.current.autoImport!, folder });
        },
        openAutoImportFolder() {
            api.openAutoImportFolder().catch(fail);
        },
        setLock(lock: LockStatus) {
            put({ lock });
        },
        lockNow() {
            lockNow().then(
                () => void readLock(),
                (err: unknown) => {
                    fail(err);
                    void readLock();
                },
            );
        },
        ...drive,
    };

    return { state, actions };
}

export type BackendActions = ReturnType<typeof usePrefsBackend>['actions'];
