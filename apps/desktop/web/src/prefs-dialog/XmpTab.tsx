// The preferences dialog's XMP tab: the library's two sidecar switches, and a sync of one online
// source folder's sidecars on request. The switches belong to the open library; the tab reads
// them when it opens and writes both on every change.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { XmpSyncReport as SyncReport } from '../api/contract.gen';
import { api } from '../api/api';
import { errorText } from '../common/errors';
import { useT } from '../i18n';
import './xmp-tab.css';

export interface XmpSettings {
    read: boolean;
    write: boolean;
}

export type { SyncReport };

interface SourceFolder {
    id: number;
    name: string;
    path: string;
}

// The tab's rows as data (label and hint keys), for the preferences search.
export const XMP_ROWS: readonly { id: string; label: string; hint?: string; heading?: boolean }[] = [
    { id: 'read', label: 'pf.readXmpSidecars', hint: 'pf.importRatingColorLabelAnd' },
    { id: 'write', label: 'pf.writeXmpSidecars', hint: 'pf.offByDefaultWhenOn' },
    { id: 'syncNow', label: 'pf.syncXmpNow', heading: true },
];

// What the tab shows until the library answers.
const DEFAULTS: XmpSettings = { read: true, write: false };

function asSettings(answer: unknown): XmpSettings | null {
    const s = answer as Partial<XmpSettings> | null;
    return s && typeof s.read === 'boolean' && typeof s.write === 'boolean' ? { read: s.read, write: s.write } : null;
}

// The source folders a sync can reach: plain folders that are online now.
export function syncableFolders(answer: unknown): SourceFolder[] {
    if (!Array.isArray(answer)) return [];
    return answer
        .filter((f) => f && f.kind === 'dir' && f.online === true && typeof f.id === 'number')
        .map((f) => ({ id: f.id, name: String(f.name ?? ''), path: String(f.path ?? '') }));
}

const count = (n: unknown) => (typeof n === 'number' ? n.toLocaleString('en-US') : String(n));

interface SwitchRowProps {
    className: string;
    checked: boolean;
    onChange: () => void;
    label: string;
    hint: string;
}

// The dialog's row form: label and hint on the left, the switch on the right.
function SwitchRow({ className, checked, onChange, label, hint }: SwitchRowProps) {
    return (
        <label className="pf-line pf-xmp-row">
            <span className="pf-text">
                <span className="pf-label">{label}</span>
                <span className="pf-hint">{hint}</span>
            </span>
            <span className="pf-control">
                <input type="checkbox" role="switch" className={`pf-switch ${className}`} checked={checked} onChange={onChange} />
            </span>
        </label>
    );
}

export interface XmpTabProps {
    // The dialog's toast.
    toast: (text: string) => void;
}

export function XmpTab({ toast }: XmpTabProps) {
    const t = useT();
    const [settings, setSettings] = useState<XmpSettings>(DEFAULTS);
    const [confirming, setConfirming] = useState(false);
    const [saveErr, setSaveErr] = useState<string | null>(null);
    const [folders, setFolders] = useState<SourceFolder[]>([]);
    const [syncing, setSyncing] = useState<number | null>(null);
    const [syncErr, setSyncErr] = useState<string | null>(null);
    const open = useRef(true);
    // The switches as last shown, so that a save sends both current values.
    const shown = useRef<XmpSettings>(DEFAULTS);

    const show = useCallback((next: XmpSettings) => {
        shown.current = next;
        setSettings(next);
    }, []);

    const load = useCallback(() => {
        api.getXmpSettings().then(
            (answer: unknown) => {
                const s = asSettings(answer);
                if (open.current && s) show(s);
            },
            (err: unknown) => open.current && setSaveErr(errorText(err)),
        );
    }, [show]);

    useEffect(() => {
        open.current = true;
        load();
        api.listFolders().then(
            (answer: unknown) => open.current && setFolders(syncableFolders(answer)),
            () => {},
        );
        return () => {
            open.current = false;
        };
    }, [load]);

    const save = (next: XmpSettings) => {
        show(next);
        setSaveErr(null);
        api.setXmpSettings({ settings: next }).catch((err: unknown) => {
            if (!open.current) return;
            setSaveErr(errorText(err));
            load();
        });
    };

    const flipRead = () => save({ ...shown.current, read: !shown.current.read });
    const flipWrite = () => {
        // Writing touches the studio's own folders: it is turned on only after a second word.
        if (shown.current.write) save({ ...shown.current, write: false });
        else setConfirming(true);
    };
    const enableWriting = () => {
        setConfirming(false);
        save({ ...shown.current, write: true });
    };

    const sync = (folder: SourceFolder) => {
        if (syncing !== null) return;
        setSyncErr(null);
        toast(t('app.syncingXmp'));
        setSyncing(folder.id);
        api.syncXmpFolder({ folderId: folder.id }).then(
            (r) => {
                if (!open.current) return;
                setSyncing(null);
                toast(
                    t('app.syncResult', {
                        read: count(r?.read),
                        written: count(r?.written),
                        conflicts: count(r?.conflicts),
                        errors: count(r?.errors),
                    }),
                );
            },
            (err: unknown) => {
                if (!open.current) return;
                setSyncing(null);
                setSyncErr(`${t('app.couldNotSyncXmp')}: ${errorText(err)}`);
            },
        );
    };

    return (
        <section className="pf-section pf-xmp">
            <SwitchRow
                className="pf-xmp-read"
                checked={settings.read}
                onChange={flipRead}
                label={t('pf.readXmpSidecars')}
                hint={t('pf.importRatingColorLabelAnd')}
            />
            <SwitchRow
                className="pf-xmp-write"
                checked={settings.write}
                onChange={flipWrite}
                label={t('pf.writeXmpSidecars')}
                hint={t('pf.offByDefaultWhenOn')}
            />
            {confirming && (
                <div className="pf-warn pf-xmp-warn" role="alertdialog" aria-label={t('pf.turnOnWritingXmpFiles')}>
                    <p>{t('pf.turnOnWritingXmpFiles')}</p>
                    <div className="pf-xmp-warn-buttons">
                        <button type="button" className="btn pf-cancel" onClick={() => setConfirming(false)}>
                            {t('common.cancel')}
                        </button>
                        <button type="button" className="btn primary pf-enable" onClick={enableWriting}>
                            {t('pf.enableWriting')}
                        </button>
                    </div>
                </div>
            )}
            {saveErr !== null && (
                <p className="lib-err pf-xmp-err" role="alert">
                    {saveErr}
                </p>
            )}

            <h3 className="pf-heading pf-xmp-heading">{t('pf.syncXmpNow')}</h3>
            {folders.length === 0 ? (
                <p className="pf-hint pf-xmp-none">{t('pf.syncXmpNoFolders')}</p>
            ) : (
                <ul className="pf-xmp-folders">
                    {folders.map((f) => (
                        <li key={f.id} className="pf-line indent pf-xmp-folder">
                            <span className="pf-text">
                                <span className="pf-label pf-xmp-name">{f.name}</span>
                                <span className="pf-hint pf-xmp-path" title={f.path}>
                                    {f.path}
                                </span>
                            </span>
                            <button
                                type="button"
                                className="btn pf-xmp-sync"
                                disabled={syncing !== null}
                                onClick={() => sync(f)}
                            >
                                {syncing === f.id ? t('pf.syncing') : t('m.syncXmp')}
                            </button>
                        </li>
                    ))}
                </ul>
            )}
            {syncErr !== null && (
                <p className="lib-err pf-xmp-sync-err" role="alert">
                    {syncErr}
                </p>
            )}
        </section>
    );
}
