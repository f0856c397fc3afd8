// The export dialog: the destination and, in "format" mode, the file name rule, format, size,
// metadata and watermark; then the name clashes, the progress and the outcome.
import { useState } from 'react';
import { api } from '../api/api';
import { formatCount } from '../common/format';
import { useT } from '../i18n';
import { DEFAULT_WATERMARK, type Preferences, type WatermarkPreset } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import { Modal } from '../shortcuts/Modal';
import { DEFAULT_EDGE, PREVIEW_COUNT, formFrom, newPreset, withLogo, type ExportMode, type FormState } from './exportOptions';
import { ConflictStep, DoneStep, RunningStep } from './exportSteps';
import { FormatSection, MetadataSection, RenameSection, SizeSection, WatermarkSection } from './ExportFormSections';
import { useExportRun } from './useExportRun';
import './export.css';

export { MAX_ERRORS_SHOWN } from './exportSteps';

export interface ExportDialogProps {
    ids: number[];
    mode: ExportMode;
    title?: string;
    prefs: Pick<Preferences, 'exportForm' | 'watermarks'>;
    update: Update;
    onClose(): void;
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
    const [editing, setEditing] = useState(false);
    const presets = presetsOf(prefs);
    const selected = presets.find((p) => p.id === form.watermark);
    const run = useExportRun({ t, ids, mode, form, rename, presets, dest, remember: (exportForm) => update({ exportForm }) });
    const { phase, alive, setError } = run;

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

    const heading = title ?? t(mode === 'computer' ? 'ex.toComputer' : 'ex.inFormat');
    const width = mode === 'computer' ? 420 : 500;
    // A running export cannot be closed; once done, only OK closes.
    const close = phase === 'running' || phase === 'done' ? () => {} : onClose;
    const frame = { t, heading, width, close };

    if (phase === 'conflict')
        return (
            <ConflictStep
                {...frame}
                conflicts={run.conflicts}
                cancel={() => run.setPhase('form')}
                start={(onConflict) => void run.start(onConflict)}
                keepBothRef={run.keepBothRef}
            />
        );
    if (phase === 'running') return <RunningStep {...frame} progress={run.progress} />;
    if (phase === 'done' && run.done) return <DoneStep {...frame} done={run.done} onClose={onClose} okRef={run.okRef} />;

    const original = form.format === 'original';
    const section = { t, form, patchForm };
    return (
        <Modal title={heading} onClose={close} width={width}>
            <div className="ex-dialog" data-phase="form" data-mode={mode}>
                <div className="ex-items">{t('ex.items', { n: formatCount(ids.length) })}</div>
                {mode === 'computer' ? (
                    <p className="modal-muted ex-as-is">{t('ex.asIs')}</p>
                ) : (
                    <div className="ex-grid">
                        <RenameSection
                            t={t}
                            count={ids.length}
                            rename={rename}
                            setRename={setRename}
                            startText={startText}
                            setStartText={setStartText}
                            names={names}
                            loadNames={loadNames}
                        />
                        <FormatSection {...section} />
                        {!original && <SizeSection {...section} edgeText={edgeText} setEdgeText={setEdgeText} />}
                        {!original && <MetadataSection {...section} />}
                        {!original && (
                            <WatermarkSection
                                {...section}
                                presets={presets}
                                selected={selected}
                                editing={editing}
                                setEditing={setEditing}
                                addPreset={addPreset}
                                changePreset={changePreset}
                                pickLogo={(preset) => void pickLogo(preset)}
                                removePreset={removePreset}
                            />
                        )}
                    </div>
                )}
                <div className="ex-row ex-dest">
                    <span className={dest ? 'ex-folder' : 'ex-folder ex-none'} title={dest ?? undefined}>
                        {dest ?? t('ex.noDest')}
                    </span>
                    <button ref={run.chooseRef} type="button" className="btn ex-choose" onClick={() => void choose()}>
                        {t('ex.choose')}
                    </button>
                </div>
                {run.error && (
                    <p className="ex-error" role="alert">
                        {run.error}
                    </p>
                )}
                <div className="modal-foot">
                    <button type="button" className="btn ex-cancel" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button type="button" className="btn primary ex-export" disabled={dest === null} onClick={() => void run.exportNow()}>
                        {t('ex.export')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}
