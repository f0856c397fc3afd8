// Exports one picture's develop settings as a preset for the editor they came from. Opened from
// the item context menu and from the inspector's color settings section.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { isRefusal, REFUSAL } from '../api/refusals';
import { useT } from '../i18n';
import { DialogFrame, useEscape } from '../dialogs/FileDialogs';
import { stemOf } from '../common/fileName';
import './develop.css';

export { stemOf };

export type DevelopSource = 'Lightroom' | 'CaptureOne';

export type ExportFlag =
    | 'tone'
    | 'whiteBalance'
    | 'color'
    | 'curve'
    | 'presence'
    | 'grainVignette'
    | 'blackWhite'
    | 'sharpenNoise'
    | 'crop'
    | 'rotation'
    | 'flip'
    | 'geometry'
    | 'lensProfile'
    | 'ratingLabel'
    | 'masks'
    | 'icc';

export const KEPT_FLAGS: readonly ExportFlag[] = [
    'tone',
    'whiteBalance',
    'color',
    'curve',
    'presence',
    'grainVignette',
    'blackWhite',
];
export const DROPPED_FLAGS: readonly ExportFlag[] = [
    'sharpenNoise',
    'crop',
    'rotation',
    'flip',
    'geometry',
    'lensProfile',
    'ratingLabel',
    'masks',
    'icc',
];

export type ExportFlags = Record<ExportFlag, boolean>;

export function defaultFlags(): ExportFlags {
    const flags = {} as ExportFlags;
    for (const f of KEPT_FLAGS) flags[f] = true;
    for (const f of DROPPED_FLAGS) flags[f] = false;
    return flags;
}

export function exportErrorText(err: unknown, t: (key: string) => string): string {
    if (isRefusal(err, REFUSAL.destInSource)) return t('ex.destInSource');
    if (isRefusal(err, REFUSAL.noDevelop)) return t('dev.noSettings');
    return String(err);
}

interface Props {
    id: number;
    source: DevelopSource;
    title?: string | null;
    fileName: string;
    onClose: () => void;
}

export function DevelopExportDialog({ id, source, title, fileName, onClose }: Props) {
    const t = useT();
    const [name, setName] = useState(() => (title && title.length > 0 ? title : stemOf(fileName)));
    const [flags, setFlags] = useState<ExportFlags>(defaultFlags);
    const [dest, setDest] = useState<string | null>(null);
    const [error, setError] = useState('');
    const [busy, setBusy] = useState(false);
    const [done, setDone] = useState<string | null>(null);
    const nameRef = useRef<HTMLInputElement>(null);
    const okRef = useRef<HTMLButtonElement>(null);
    const alive = useRef(true);
    const busyRef = useRef(false);
    busyRef.current = busy;

    useEffect(() => {
        alive.current = true;
        nameRef.current?.focus();
        return () => {
            alive.current = false;
        };
    }, []);
    useEffect(() => {
        if (done !== null) okRef.current?.focus();
    }, [done]);

    // Closing is ignored while the export runs.
    const close = () => {
        if (!busyRef.current) onClose();
    };
    useEscape(close);

    const choose = async () => {
        try {
            const picked = await api.pickFolder();
            if (alive.current && picked) setDest(picked);
        } catch (err) {
            if (alive.current) setError(String(err));
        }
    };

    const run = async () => {
        if (busy || dest === null || done !== null) return;
        setBusy(true);
        setError('');
        try {
            const path = await api.exportDevelopSettings({ id, name: name.trim(), opts: { ...flags }, dest });
            if (!alive.current) return;
            setDone(String(path));
        } catch (err) {
            if (alive.current) setError(exportErrorText(err, t));
        } finally {
            if (alive.current) setBusy(false);
        }
    };

    const reveal = async () => {
        if (done === null) return;
        try {
            await api.revealDevelopExport({ path: done });
        } catch (err) {
            if (alive.current) setError(String(err));
        }
    };

    const box = (flag: ExportFlag) =>
        flag === 'flip' && source === 'Lightroom' ? null : (
            <label key={flag} className="dev-flag">
                <input
                    type="checkbox"
                    name={flag}
                    checked={flags[flag]}
                    disabled={busy}
                    onChange={(ev) => setFlags((f) => ({ ...f, [flag]: ev.target.checked }))}
                />
                {t(`dev.o.${flag}`)}
            </label>
        );

    const heading = t(source === 'Lightroom' ? 'dev.exportLr' : 'dev.exportC1');
    const errorLine = error && (
        <p className="dev-error" role="alert">
            {error}
        </p>
    );
    return (
        <DialogFrame title={heading} className="dev-dialog" onSubmit={run}>
            <div className="dev-row">
                <span className="dev-label">{t('dev.source')}</span>
                <span className="dev-source">{t(`dev.src.${source}`)}</span>
            </div>
            {done === null ? (
                <>
                    <label className="dev-row">
                        <span className="dev-label">{t('dev.name')}</span>
                        <input
                            ref={nameRef}
                            className="dev-name"
                            type="text"
                            value={name}
                            disabled={busy}
                            onChange={(ev) => setName(ev.target.value)}
                        />
                    </label>
                    <div className="dev-label">{t('dev.groups')}</div>
                    <div className="dev-columns">
                        <fieldset className="dev-kept">
                            <legend>{t('dev.kept')}</legend>
                            {KEPT_FLAGS.map(box)}
                        </fieldset>
                        <fieldset className="dev-dropped">
                            <legend>{t('dev.dropped')}</legend>
                            {DROPPED_FLAGS.map(box)}
                        </fieldset>
                    </div>
                    <p className="dev-note">{t('dev.noCross')}</p>
                    <div className="dev-row">
                        <span className={dest ? 'dev-folder' : 'dev-folder dev-none'} title={dest ?? undefined}>
                            {dest ?? t('ex.noDest')}
                        </span>
                        <button type="button" className="dev-choose" disabled={busy} onClick={choose}>
                            {t('ex.choose')}
                        </button>
                    </div>
                    {errorLine}
                    <div className="fd-buttons">
                        <button type="button" className="dev-cancel" disabled={busy} onClick={close}>
                            {t('common.cancel')}
                        </button>
                        <button type="submit" className="dev-export" disabled={busy || dest === null}>
                            {t(busy ? 'dev.exporting' : 'dev.export')}
                        </button>
                    </div>
                </>
            ) : (
                <>
                    <div className="dev-row">
                        <span className="dev-label">{t('dev.done')}</span>
                        <span className="dev-path" title={done}>
                            {done}
                        </span>
                    </div>
                    {errorLine}
                    <div className="fd-buttons">
                        <button type="button" className="dev-reveal" onClick={reveal}>
                            {t('dev.reveal')}
                        </button>
                        <button type="button" ref={okRef} className="dev-ok" onClick={onClose}>
                            {t('common.ok')}
                        </button>
                    </div>
                </>
            )}
        </DialogFrame>
    );
}
