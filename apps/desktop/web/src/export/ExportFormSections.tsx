// The sections of the export dialog's format form: the file name rule, the format and quality,
// the size, the metadata and the watermark.
import type { Dispatch, SetStateAction } from 'react';
import { clampEdge } from '../common/pixelEdge';
import type { useT } from '../i18n';
import type { WatermarkPreset } from '../prefs/preferences';
import { DEFAULT_EDGE, FORMATS, SIZE_MODES, renamePreview, startNumber, type FormState } from './exportOptions';
import { WatermarkEditor } from './WatermarkEditor';

type T = ReturnType<typeof useT>;

export interface RenameRule {
    on: boolean;
    pattern: string;
    start: number;
}

export interface FormSection {
    t: T;
    form: FormState;
    patchForm(patch: Partial<FormState>): void;
}

const SIZE_LABEL: Record<string, string> = {
    maxWidth: 'ex.maxWidth',
    maxHeight: 'ex.maxHeight',
    maxLongEdge: 'ex.maxLong',
    minWidth: 'ex.minWidth',
    minHeight: 'ex.minHeight',
    maxShortEdge: 'ex.maxShort',
};

export interface RenameSectionProps {
    t: T;
    count: number;
    rename: RenameRule;
    setRename: Dispatch<SetStateAction<RenameRule>>;
    startText: string;
    setStartText(text: string): void;
    names: string[] | null;
    loadNames(): void;
}

export function RenameSection({ t, count, rename, setRename, startText, setStartText, names, loadNames }: RenameSectionProps) {
    const preview = rename.on ? renamePreview(rename.pattern, names ?? [], count, rename.start) : [];
    return (
        <>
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
                        placeholder={t(count > 1 ? 'tags.format' : 'ex.newFileName')}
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
        </>
    );
}

export function FormatSection({ t, form, patchForm }: FormSection) {
    return (
        <>
            <div className="ex-row">
                <span className="ex-label">{t('ex.type')}</span>
                <div className="ex-seg ex-formats">
                    {FORMATS.map((f) => (
                        <button key={f} type="button" data-format={f} className={form.format === f ? 'on' : undefined} onClick={() => patchForm({ format: f })}>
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
        </>
    );
}

export function SizeSection({ t, form, patchForm, edgeText, setEdgeText }: FormSection & { edgeText: string; setEdgeText(text: string): void }) {
    return (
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
    );
}

export function MetadataSection({ t, form, patchForm }: FormSection) {
    return (
        <div className="ex-row">
            <span className="ex-label">{t('ex.metadata')}</span>
            <label className="ex-check">
                <input type="checkbox" className="ex-keep-meta" checked={form.keepMetadata} onChange={(e) => patchForm({ keepMetadata: e.target.checked })} />
                {t('ex.keepMeta')}
            </label>
            <label className="ex-check">
                <input type="checkbox" className="ex-strip-gps" checked={form.stripGps} onChange={(e) => patchForm({ stripGps: e.target.checked })} />
                {t('ex.stripGps')}
            </label>
        </div>
    );
}

export interface WatermarkSectionProps extends FormSection {
    presets: WatermarkPreset[];
    selected: WatermarkPreset | undefined;
    editing: boolean;
    setEditing: Dispatch<SetStateAction<boolean>>;
    addPreset(): void;
    changePreset(id: string, patch: Partial<WatermarkPreset>): void;
    pickLogo(preset: WatermarkPreset): void;
    removePreset(id: string): void;
}

export function WatermarkSection(p: WatermarkSectionProps) {
    const { t, selected, editing, setEditing } = p;
    return (
        <>
            <div className="ex-row">
                <span className="ex-label">{t('ex.watermark')}</span>
                <select
                    className="field ex-wm-choice"
                    value={selected ? selected.id : ''}
                    onChange={(e) => {
                        p.patchForm({ watermark: e.target.value === '' ? null : e.target.value });
                        if (e.target.value === '') setEditing(false);
                    }}
                >
                    <option value="">{t('ex.none')}</option>
                    {p.presets.map((preset) => (
                        <option key={preset.id} value={preset.id}>
                            {preset.name}
                        </option>
                    ))}
                </select>
                <button type="button" className="btn ex-wm-new" onClick={p.addPreset}>
                    {t('ex.new')}
                </button>
                <button type="button" className="btn ex-wm-edit" disabled={!selected} onClick={() => setEditing((o) => !o)}>
                    {t(editing && selected ? 'ex.done' : 'ex.edit')}
                </button>
            </div>
            {selected && editing && (
                <WatermarkEditor
                    preset={selected}
                    change={(patch) => p.changePreset(selected.id, patch)}
                    pickLogo={() => p.pickLogo(selected)}
                    remove={() => p.removePreset(selected.id)}
                />
            )}
        </>
    );
}
