// The switch-library dialog: the library files the application finds (registered or only on
// disk), opened by double-click, by the Open button, or picked from anywhere on disk.
import { useEffect, useState } from 'react';
import { api } from '../api/api';
import { errorText } from '../common/errors';
import { formatBytes } from '../common/format';
import { useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';
import { AppLogo } from './AppLogo';
import { localTime } from './cache';

export const SWITCH_DIALOG_WIDTH = 480;

export interface LibraryFile {
    name: string;
    path: string;
    current: boolean;
    registered: boolean;
    sizeBytes: number;
    modifiedMs: number;
}

export function fileMeta(f: LibraryFile): string {
    const size = formatBytes(f.sizeBytes);
    return f.modifiedMs > 0 ? `${size} · ${localTime(f.modifiedMs)}` : size;
}

export function SwitchLibraryDialog({ onClose }: { onClose(): void }) {
    const t = useT();
    const [files, setFiles] = useState<LibraryFile[] | null>(null);
    const [selected, setSelected] = useState<string | null>(null);
    const [error, setError] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);

    useEffect(() => {
        let live = true;
        api.libraryFiles().then(
            (answer: unknown) => {
                if (!live) return;
                const list = Array.isArray(answer) ? (answer as LibraryFile[]) : [];
                setFiles(list);
                setSelected((list.find((f) => f.current) ?? list[0])?.path ?? null);
            },
            (err: unknown) => {
                if (!live) return;
                setFiles([]);
                setError(errorText(err));
            },
        );
        return () => {
            live = false;
        };
    }, []);

    const open = async (path: string) => {
        setBusy(true);
        setError(null);
        try {
            const info: { path?: unknown; current?: unknown } | null = await api.openLibraryFile({ path });
            if (info && info.current !== true && typeof info.path === 'string') await api.switchLibrary({ path: info.path });
            onClose();
        } catch (err) {
            setError(t('swl.openErr', { err: errorText(err) }));
            setBusy(false);
        }
    };

    const fromDisk = async () => {
        let path: string | null;
        try {
            path = await api.pickKestaLibrary();
        } catch (err) {
            setError(errorText(err));
            return;
        }
        if (path !== null) await open(path);
    };

    const chosen = files?.find((f) => f.path === selected) ?? null;
    return (
        <Modal title={t('swl.title')} width={SWITCH_DIALOG_WIDTH} onClose={() => !busy && onClose()}>
            {files === null ? (
                <p className="modal-muted">…</p>
            ) : (
                <div className="swl-list" role="listbox" aria-label={t('swl.title')}>
                    {files.map((f) => (
                        <div
                            key={f.path}
                            role="option"
                            aria-selected={f.path === selected}
                            className={`swl-row${f.path === selected ? ' selected' : ''}`}
                            title={f.path}
                            onClick={() => !busy && setSelected(f.path)}
                            onDoubleClick={() => !busy && void open(f.path)}
                        >
                            <AppLogo size={28} />
                            <div className="swl-main">
                                <div className="swl-name">
                                    <span>{f.name}</span>
                                    {!f.registered && <span className="swl-badge">{t('swl.notListed')}</span>}
                                </div>
                                <div className="swl-meta">{fileMeta(f)}</div>
                            </div>
                            <span className="swl-check">{f.current ? '✓' : ''}</span>
                        </div>
                    ))}
                </div>
            )}
            {error !== null && <p className="lib-err">{error}</p>}
            <div className="modal-foot swl-foot">
                <button type="button" className="btn swl-disk" disabled={busy} onClick={() => void fromDisk()}>
                    {t('swl.fromDisk')}
                </button>
                <span className="swl-gap" />
                <button type="button" className="btn" disabled={busy} onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button
                    type="button"
                    className="btn primary swl-open"
                    disabled={busy || chosen === null || chosen.current}
                    onClick={() => chosen && void open(chosen.path)}
                >
                    {t('swl.open')}
                </button>
            </div>
        </Modal>
    );
}
