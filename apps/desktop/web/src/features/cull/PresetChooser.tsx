// The preset chooser of the culling dialog: built-in and own presets, Custom when none matches,
// delete an own preset, save the current settings as one.
import { useState } from 'react';
import type { CullSettings } from './client';
import {
    BUILTIN_PRESETS,
    deletePreset,
    isBuiltinName,
    PRESET_NAME_MAX,
    readUserPresets,
    savePreset,
    selectedPreset,
    writeUserPresets,
    type CullMode,
    type Preset,
} from './presets';

type T = (key: string, values?: Record<string, unknown>) => string;

// A storage that throws on access counts as none.
export function presetStore(): Storage | null {
    try {
        return typeof localStorage === 'undefined' ? null : localStorage;
    } catch {
        return null;
    }
}

export interface PresetChooserProps {
    t: T;
    mode: CullMode;
    settings: CullSettings;
    choose(p: Preset): void;
}

export function PresetChooser({ t, mode, settings, choose }: PresetChooserProps) {
    const [user, setUser] = useState<Preset[]>(() => readUserPresets(presetStore()));
    const [name, setName] = useState('');
    const selected = selectedPreset(user, mode, settings);
    const taken = isBuiltinName(name, t);
    const all = [...BUILTIN_PRESETS, ...user];
    const keep = (next: Preset[]) => {
        setUser(next);
        writeUserPresets(presetStore(), next);
    };
    const save = () => {
        const out = savePreset(user, name, mode, settings, t);
        if (out.kind !== 'saved') return;
        keep(out.presets);
        setName('');
    };
    return (
        <>
            <div className="cull-label">{t('ai.preset')}</div>
            <div className="cull-field cull-presets">
                <select
                    aria-label={t('ai.preset')}
                    value={selected?.id ?? 'custom'}
                    onChange={(e) => {
                        const p = all.find((x) => x.id === e.target.value);
                        if (p) choose(p);
                    }}
                >
                    {all.map((p) => (
                        <option key={p.id} value={p.id}>
                            {p.builtin ? t(p.name) : p.name}
                        </option>
                    ))}
                    {selected === null && (
                        <option value="custom" disabled>
                            {t('ai.preset.custom')}
                        </option>
                    )}
                </select>
                {selected !== null && !selected.builtin && (
                    <button type="button" className="link" onClick={() => keep(deletePreset(user, selected.id))}>
                        {t('ai.preset.delete')}
                    </button>
                )}
                <span className="cull-preset-save">
                    <input
                        type="text"
                        placeholder={t('ai.preset.name')}
                        maxLength={PRESET_NAME_MAX}
                        value={name}
                        onChange={(e) => setName(e.target.value)}
                        onKeyDown={(e) => {
                            if (e.key !== 'Enter') return;
                            e.preventDefault();
                            if (!taken) save();
                        }}
                    />
                    <button type="button" className="btn" disabled={taken} onClick={save}>
                        {t('ai.preset.save')}
                    </button>
                </span>
                {taken && <div className="cull-error">{t('ai.preset.taken')}</div>}
            </div>
        </>
    );
}
