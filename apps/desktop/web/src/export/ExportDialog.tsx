// The export dialog: the destination and, in "format" mode, the file name rule, format, size,
// metadata and watermark; then the name clashes, the progress and the outcome.
import { useEffect, useRef, useState } from 'react';
import { api, type ArgsOf } from '../api/api';
import { readableFileError } from '../common/fileErrors';
import { formatCount } from '../common/format';
import { clampEdge } from '../convert/ConvertDialog';
import { useT } from '../i18n';
import { DEFAULT_WATERMARK, type Preferences, type WatermarkPreset } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import { Modal } from '../shortcuts/Modal';
import {
    DEFAULT_EDGE,
    FORMATS,
    PREVIEW_COUNT,
    SIZE_MODES,
    barPercent,
    errorLine,
    exportOptions,
    exportRename,
    formFrom,
    newPreset,
    renamePreview,
    startNumber,
    withLogo,
    type ExportMode,
    type FormState,
} from './exportOptions';
import { WatermarkEditor } from './WatermarkEditor';
import './export.css';

// The form's options as the export commands read them.
type ContractOptions = ArgsOf<'export_items'>['options'];

export const MAX_ERRORS_SHOWN = 40;

export interface ExportDialogProps {
    ids: number[];
    mode: ExportMode;
    title?: string;
    prefs: Pick<Preferences, 'exportForm' | 'watermarks'>;
    update: Update;
    onClose(): void;
}

type Phase = 'form' | 'conflict' | 'running' | 'done';

interface Conflicts {
    count: number;
    names: string[];
}

interface DonePayload {
    written: number;
    skipped: number;
    errors: string[];
}

const SIZE_LABEL: Record<string, string> = {
    maxWidth: 'ex.maxWidth',
    maxHeight: 'ex.maxHeight',
    maxLongEdge: 'ex.maxLong',
    minWidth: 'ex.minWidth',
    minHeight: 'ex.minHeight',
    maxShortEdge: 'ex.maxShort',
};

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function donePayload(p: unknown): DonePayload {
    const o = (p ?? {}) as Partial<Record<keyof DonePayload, unknown>>;
    return {
        written: num(o.written),
        skipped: num(o.skipped),
        errors: Array.isArray(o.errors) ? o.errors.map(String) : [],
    };
}

function presetsOf(prefs: ExportDialogProps['prefs']): WatermarkPreset[] {
    return Array.isArray(prefs.watermarks) ? prefs.watermarks : [{ ...DEFAULT_WATERMARK, color: [...DEFAULT_WATERMARK.color] as [number, number, number] }];
}

export function ExportDialog({ ids, mode, title, prefs, update, onClose }: ExportDialogProps) {
    const t = useT();
    const [form, setForm] = useState<FormState>(() => formFrom(prefs.exportForm));
    const [rename, setRename] = useState({ on: false, pattern: '', start: 1 });
    const [startText, setStartText] = useState('1');
    const [edgeText, setEdgeText] = useState(() => String(form.maxEdge ?? DEFAULT_EDGE));
    const [names, setNames] = useState<string[] | null>(null);
    const [dest, setDest] = useState<string | null>(null);
    const [phase, setPhase] = useState<Phase>('form');
    const [conflicts, setConflicts] = useState<Conflicts>({ count: 0, names: [] });
    const [progress, setProgress] = useState({ done: 0, total: ids.length });
    const [done, setDone] = useState<DonePayload | null>(null);
    const [editing, setEditing] = useState(false);
    const [error, setError] = useState('');
    const presets = presetsOf(prefs);
    const selected = presets.find((p) => p.id === form.watermark);

    const alive = useRef(true);
    const unlisten = useRef<(() => void)[] | null>(null);
    const chooseRef = useRef<HTMLButtonElement>(null);
    const keepBothRef = useRef<HTMLButtonElement>(null);
    const okRef = useRef<HTMLButtonElement>(null);

    useEffect(() => {
        alive.current = true;
        chooseRef.current?.focus();
        return () => {
            alive.current = false;
            unlisten.current?.forEach((u) => u());
            unlisten.current = null;
        };
    }, []);
    useEffect(() => {
        if (phase === 'conflict') keepBothRef.current?.focus();
        if (phase === 'done') okRef.current?.focus();
        if (phase === 'form') chooseRef.current?.focus();
    }, [phase]);

    const patchForm = (patch: Partial<FormState>) => setForm((f) => ({ ...f, ...patch }));
    const setPresets = (change: (list: WatermarkPreset[]) => WatermarkPreset[]) =>
        update((p) => ({ watermarks: change(presetsOf(p as ExportDialogProps['prefs'])) }));
    const changePreset = (id: string, patch: Partial<WatermarkPreset>) =>
        setPresets((list) => list.map((p) => (p.id === id ? { ...p, ...patch } : p)));

    // Read once: the names of the first items, for the preview.
    const loadNames = () => {
        if (names !== null) return;
        setNames([]);
        void Promise.all(
            ids.slice(0, PREVIEW_COUNT).map((id) =>
                (api.itemDetail({ id }) as Promise<{ item?: { name?: unknown } } | null>).then(
                    (d) => (typeof d?.item?.name === 'string' ? d.item.name : ''),
                    () => '',
                ),
            ),
        ).then((got) => alive.current && setNames(got));
    };

    const choose = async () => {
        try {
            const picked = await api.pickFolder();
            if (alive.current && picked) setDest(picked);
        } catch (err) {
            if (alive.current) setError(String(err));
        }
    };

    const pickLogo = async (preset: WatermarkPreset) => {
        try {
            const path = await api.pickWatermarkImage();
            if (!path) return;
            setPresets((list) => list.map((p) => (p.id === preset.id ? withLogo(p, path) : p)));
        } catch (err) {
            if (alive.current) setError(String(err));
        }
    };

    const addPreset = () => {
        const made = newPreset(presets, (n) => t('ex.preset', { n }));
        setPresets((list) => [...list, made]);
        patchForm({ watermark: made.id });
        setEditing(true);
    };

    const removePreset = (id: string) => {
        setPresets((list) => list.filter((p) => p.id !== id));
        patchForm({ watermark: null });
        setEditing(false);
    };

    const request = () => ({ options: exportOptions(mode, form, presets), rename: exportRename(mode, rename) });

    const start = async (onConflict: 'keepBoth' | 'skip') => {
        if (!unlisten.current) {
            unlisten.current = [
                api.onExportProgress((p: unknown) => {
                    const o = (p ?? {}) as { done?: unknown; total?: unknown };
                    if (alive.current) setProgress({ done: num(o.done), total: num(o.total) });
                }),
                api.onExportDone((p: unknown) => {
                    if (!alive.current) return;
                    setDone(donePayload(p));
                    setPhase('done');
                }),
            ];
        }
        setProgress({ done: 0, total: ids.length });
        setPhase('running');
        const { options, rename: r } = request();
        try {
            await api.exportItems({ ids, options: options as ContractOptions, destDir: dest ?? '', rename: r, onConflict });
        } catch (err) {
            if (!alive.current) return;
            setError(errorLine(err, t));
            setPhase('form');
        }
    };

    const exportNow = async () => {
        if (dest === null) return;
        setError('');
        if (mode === 'format') update({ exportForm: form });
        const { options, rename: r } = request();
        let answer: Conflicts;
        try {
            const got = (await api.exportConflicts({
                ids,
                options: options as ContractOptions,
                destDir: dest,
                rename: r,
            })) as Partial<Conflicts> | null;
            answer = { count: num(got?.count), names: Array.isArray(got?.names) ? got.names.map(String) : [] };
        } catch (err) {
            if (alive.current) setError(errorLine(err, t));
            return;
        }
        if (!alive.current) return;
        if (answer.count > 0) {
            setConflicts(answer);
            setPhase('conflict');
        } else {
            void start('keepBoth');
        }
    };

    const heading = title ?? t(mode === 'computer' ? 'ex.toComputer' : 'ex.inFormat');
    const width = mode === 'computer' ? 420 : 500;
    // A running export cannot be closed; once done, only OK closes.
    const close = phase === 'running' || phase === 'done' ? () => {} : onClose;
    const errorRow = error && (
        <p className="ex-error" role="alert">
            {error}
        </p>
    );

    if (phase === 'conflict') {
        return (
            <Modal title={t('ex.existsTitle')} onClose={close} width={width}>
                <div className="ex-dialog" data-phase="conflict">
                    <p className="ex-exists">{t('ex.existsMsg', { n: formatCount(conflicts.count) })}</p>
                    <ul className="ex-names">
                        {conflicts.names.map((n, i) => (
                            <li key={i}>{n}</li>
                        ))}
                        {conflicts.count > conflicts.names.length && <li>…</li>}
                    </ul>
                    <p className="modal-muted">{t('ex.neverOverwrite')}</p>
                    <div className="modal-foot">
                        <button type="button" className="btn ex-cancel" onClick={() => setPhase('form')}>
                            {t('common.cancel')}
                        </button>
                        <button type="button" className="btn ex-skip" onClick={() => void start('skip')}>
                            {t('ex.skip')}
                        </button>
                        <button ref={keepBothRef} type="button" className="btn primary ex-keep-both" onClick={() => void start('keepBoth')}>
                            {t('ex.keepBoth')}
                        </button>
                    </div>
                </div>
            </Modal>
        );
    }

    if (phase === 'running') {
        const pct = barPercent(progress.done, progress.total);
        return (
            <Modal title={heading} onClose={close} width={width}>
                <div className="ex-dialog" data-phase="running">
                    <div className="ex-progress-text">
                        {t('ex.exporting', { done: formatCount(progress.done), total: formatCount(progress.total) })}
                    </div>
                    <div className="progress-bar" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
                        <div className="progress-fill" style={{ width: `${pct}%` }} />
                    </div>
                </div>
            </Modal>
        );
    }

    if (phase === 'done' && done) {
        const message =
            done.errors.length === 0
                ? t('ex.ok', { n: formatCount(done.written) })
                : t('ex.partial', { n: formatCount(done.written), failed: formatCount(done.errors.length) });
        return (
            <Modal title={heading} onClose={close} width={width}>
                <div className="ex-dialog" data-phase="done">
                    <p className="ex-outcome">{message}</p>
                    {done.skipped > 0 && <p className="ex-skipped">{t('ex.skipped', { n: formatCount(done.skipped) })}</p>}
                    {done.errors.length > 0 && (
                        <ul className="ex-errors">
                            {done.errors.slice(0, MAX_ERRORS_SHOWN).map((e, i) => (
                                <li key={i}>{readableFileError(e, t, ' : ')}</li>
                            ))}
                        </ul>
                    )}
                    <div className="modal-foot">
                        <button ref={okRef} type="button" className="btn primary ex-ok" onClick={onClose}>
                            {t('common.ok')}
                        </button>
                    </div>
                </div>
            </Modal>
        );
    }

    const original = form.format === 'original';
    const preview = rename.on ? renamePreview(rename.pattern, names ?? [], ids.length, rename.start) : [];
    return (
        <Modal title={heading} onClose={close} width={width}>
            <div className="ex-dialog" data-phase="form" data-mode={mode}>
                <div className="ex-items">{t('ex.items', { n: formatCount(ids.length) })}</div>
                {mode === 'computer' ? (
                    <p className="modal-muted ex-as-is">{t('ex.asIs')}</p>
                ) : (
                    <div className="ex-grid">
                        <div className="ex-row">
                            <span className="ex-label">{t('ex.filename')}</span>
                            <div className="ex-seg">
                                <button
                                    type="button"
                                    className={rename.on ? 'ex-name-original' : 'ex-name-original on'}
                                    onClick={() => setRename((r) => ({ ...r, on: false }))}
                                >
                                    {t('ex.original')}
                                </button>
                                <button
                                    type="button"
                                    className={rename.on ? 'ex-name-rename on' : 'ex-name-rename'}
                                    onClick={() => {
                                        setRename((r) => ({ ...r, on: true }));
                                        loadNames();
                                    }}
                                >
                                    {t('ex.rename')}
                                </button>
                            </div>
                        </div>
                        {rename.on && (
                            <div className="ex-rename">
                                <input
                                    className="field ex-pattern"
                                    type="text"
                                    value={rename.pattern}
                                    placeholder={t(ids.length > 1 ? 'tags.format' : 'ex.newFileName')}
                                    onChange={(e) => setRename((r) => ({ ...r, pattern: e.target.value }))}
                                />
                                <div className="ex-tokens">
                                    {(
                                        [
                                            ['tags.fmtDate', '$D'],
                                            ['tags.fmtIndex', '%NN'],
                                            ['tags.fmtOrig', '$O'],
                                        ] as const
                                    ).map(([key, token]) => (
                                        <button
                                            key={token}
                                            type="button"
                                            className="btn ex-token"
                                            data-token={token}
                                            onClick={() => setRename((r) => ({ ...r, pattern: r.pattern + token }))}
                                        >
                                            {t(key)}
                                        </button>
                                    ))}
                                </div>
                                <label className="ex-row">
                                    <span className="ex-label">{t('tags.startAt')}</span>
                                    <input
                                        className="field ex-start"
                                        type="number"
                                        min={0}
                                        value={startText}
                                        onChange={(e) => {
                                            setStartText(e.target.value);
                                            setRename((r) => ({ ...r, start: startNumber(e.target.value) }));
                                        }}
                                        onBlur={() => setStartText(String(rename.start))}
                                    />
                                </label>
                                {preview.length > 0 && (
                                    <ul className="ex-preview">
                                        {preview.map((n, i) => (
                                            <li key={i}>{n}</li>
                                        ))}
                                    </ul>
                                )}
                            </div>
                        )}
                        <div className="ex-row">
                            <span className="ex-label">{t('ex.type')}</span>
                            <div className="ex-seg ex-formats">
                                {FORMATS.map((f) => (
                                    <button
                                        key={f}
                                        type="button"
                                        data-format={f}
                                        className={form.format === f ? 'on' : undefined}
                                        onClick={() => patchForm({ format: f })}
                                    >
                                        {t(f === 'original' ? 'ex.original' : `ex.fmt.${f}`)}
                                    </button>
                                ))}
                            </div>
                        </div>
                        {form.format === 'jpeg' && (
                            <label className="ex-row">
                                <span className="ex-label">{t('ex.quality')}</span>
                                <input
                                    className="range ex-quality"
                                    type="range"
                                    min={1}
                                    max={100}
                                    value={form.quality}
                                    onChange={(e) => patchForm({ quality: Number(e.target.value) })}
                                />
                                <span className="ex-value">{form.quality}</span>
                            </label>
                        )}
                        {!original && (
                            <div className="ex-row">
                                <span className="ex-label">{t('ex.dimensions')}</span>
                                <select
                                    className="field ex-size-mode"
                                    value={form.maxEdge === null ? '' : form.sizeMode}
                                    onChange={(e) => {
                                        const v = e.target.value;
                                        if (v === '') return patchForm({ maxEdge: null });
                                        const edge = form.maxEdge ?? DEFAULT_EDGE;
                                        setEdgeText(String(edge));
                                        patchForm({ sizeMode: v, maxEdge: edge });
                                    }}
                                >
                                    <option value="">{t('ex.original')}</option>
                                    {SIZE_MODES.map((m) => (
                                        <option key={m} value={m}>
                                            {t(SIZE_LABEL[m])}
                                        </option>
                                    ))}
                                </select>
                                {form.maxEdge !== null && (
                                    <>
                                        <input
                                            className="field ex-edge"
                                            type="text"
                                            inputMode="numeric"
                                            value={edgeText}
                                            onChange={(e) => {
                                                const digits = e.target.value.replace(/\D/g, '');
                                                setEdgeText(digits);
                                                patchForm({ maxEdge: clampEdge(digits) });
                                            }}
                                            onBlur={() => setEdgeText(String(form.maxEdge))}
                                        />
                                        <span>px</span>
                                    </>
                                )}
                            </div>
                        )}
                        {!original && (
                            <div className="ex-row">
                                <span className="ex-label">{t('ex.metadata')}</span>
                                <label className="ex-check">
                                    <input
                                        type="checkbox"
                                        className="ex-keep-meta"
                                        checked={form.keepMetadata}
                                        onChange={(e) => patchForm({ keepMetadata: e.target.checked })}
                                    />
                                    {t('ex.keepMeta')}
                                </label>
                                <label className="ex-check">
                                    <input
                                        type="checkbox"
                                        className="ex-strip-gps"
                                        checked={form.stripGps}
                                        onChange={(e) => patchForm({ stripGps: e.target.checked })}
                                    />
                                    {t('ex.stripGps')}
                                </label>
                            </div>
                        )}
                        {!original && (
                            <div className="ex-row">
                                <span className="ex-label">{t('ex.watermark')}</span>
                                <select
                                    className="field ex-wm-choice"
                                    value={selected ? selected.id : ''}
                                    onChange={(e) => {
                                        patchForm({ watermark: e.target.value === '' ? null : e.target.value });
                                        if (e.target.value === '') setEditing(false);
                                    }}
                                >
                                    <option value="">{t('ex.none')}</option>
                                    {presets.map((p) => (
                                        <option key={p.id} value={p.id}>
                                            {p.name}
                                        </option>
                                    ))}
                                </select>
                                <button type="button" className="btn ex-wm-new" onClick={addPreset}>
                                    {t('ex.new')}
                                </button>
                                <button type="button" className="btn ex-wm-edit" disabled={!selected} onClick={() => setEditing((o) => !o)}>
                                    {t(editing && selected ? 'ex.done' : 'ex.edit')}
                                </button>
                            </div>
                        )}
                        {!original && selected && editing && (
                            <WatermarkEditor
                                preset={selected}
                                change={(patch) => changePreset(selected.id, patch)}
                                pickLogo={() => void pickLogo(selected)}
                                remove={() => removePreset(selected.id)}
                            />
                        )}
                    </div>
                )}
                <div className="ex-row ex-dest">
                    <span className={dest ? 'ex-folder' : 'ex-folder ex-none'} title={dest ?? undefined}>
                        {dest ?? t('ex.noDest')}
                    </span>
                    <button ref={chooseRef} type="button" className="btn ex-choose" onClick={() => void choose()}>
                        {t('ex.choose')}
                    </button>
                </div>
                {errorRow}
                <div className="modal-foot">
                    <button type="button" className="btn ex-cancel" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button type="button" className="btn primary ex-export" disabled={dest === null} onClick={() => void exportNow()}>
                        {t('ex.export')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}
