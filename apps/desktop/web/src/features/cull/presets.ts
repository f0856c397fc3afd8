// Culling presets: three built in, the user's own in local storage, and which one the current
// settings and mode amount to.
import type { CullSettings } from './client';

export type CullMode = 'auto' | 'suggest';

export interface Preset {
    id: string;
    // A dictionary key for a built-in preset, the user's own name otherwise.
    name: string;
    builtin: boolean;
    mode: CullMode;
    settings: CullSettings;
}

export const PRESETS_KEY = 'zelvik-kesta.ai-presets.v1';
export const PRESET_NAME_MAX = 60;

export const DEFAULT_SETTINGS: Readonly<CullSettings> = Object.freeze({
    sensitivity: 'balanced',
    detectBlur: true,
    detectMotionBlur: true,
    detectSubjectFocus: true,
    artisticBlur: false,
    detectEyesClosed: true,
    detectUnderexposed: true,
    detectOverexposed: true,
    groupSimilar: true,
    keepPerGroup: 1,
    keepRatio: null,
    detectTilt: true,
    detectExactDuplicates: true,
    groupWindowS: 45,
    similarityThreshold: 0.9,
    sceneGapS: 900,
});

const SETTING_KEYS = Object.keys(DEFAULT_SETTINGS) as (keyof CullSettings)[];

function builtin(key: string, over: Partial<CullSettings>): Preset {
    return { id: `builtin:${key}`, name: `ai.preset.${key}`, builtin: true, mode: 'auto', settings: { ...DEFAULT_SETTINGS, ...over } };
}

export const BUILTIN_PRESETS: readonly Preset[] = [
    builtin('wedding', { sensitivity: 'balanced', keepPerGroup: 1, sceneGapS: 900 }),
    builtin('yearbook', { sensitivity: 'balanced', keepPerGroup: 2, sceneGapS: 600 }),
    builtin('fashion', { sensitivity: 'lenient', keepPerGroup: 3, sceneGapS: 300, detectTilt: false, artisticBlur: true }),
];

// A record read from elsewhere with the optional fields in their written form.
export function fullSettings(s: Partial<CullSettings>): CullSettings {
    const out = { ...DEFAULT_SETTINGS, ...s };
    return { ...out, keepRatio: out.keepRatio ?? null, detectTilt: out.detectTilt ?? true };
}

export function sameSettings(a: CullSettings, b: CullSettings): boolean {
    const x = fullSettings(a);
    const y = fullSettings(b);
    return SETTING_KEYS.every((k) => x[k] === y[k]);
}

function isObject(v: unknown): v is Record<string, unknown> {
    return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function readUserPresets(store: Storage | null): Preset[] {
    try {
        const raw = store?.getItem(PRESETS_KEY);
        if (!raw) return [];
        const list: unknown = JSON.parse(raw);
        if (!Array.isArray(list)) return [];
        const out: Preset[] = [];
        for (const e of list) {
            if (!isObject(e) || typeof e.name !== 'string' || e.name.trim() === '' || !isObject(e.settings)) continue;
            out.push({
                id: `user:${e.name}`,
                name: e.name,
                builtin: false,
                mode: e.mode === 'suggest' ? 'suggest' : 'auto',
                settings: fullSettings(e.settings as Partial<CullSettings>),
            });
        }
        return out;
    } catch {
        return [];
    }
}

export function writeUserPresets(store: Storage | null, presets: readonly Preset[]): void {
    try {
        store?.setItem(PRESETS_KEY, JSON.stringify(presets.map((p) => ({ id: p.id, name: p.name, mode: p.mode, settings: p.settings }))));
    } catch {
        // A full or refused storage keeps the list for this session only.
    }
}

// The preset the current settings and mode amount to; a user preset wins over a built-in one.
export function selectedPreset(user: readonly Preset[], mode: CullMode, settings: CullSettings): Preset | null {
    const match = (p: Preset) => p.mode === mode && sameSettings(p.settings, settings);
    return user.find(match) ?? BUILTIN_PRESETS.find(match) ?? null;
}

export function presetName(name: string): string {
    return name.trim().slice(0, PRESET_NAME_MAX);
}

// Whether a typed name is a built-in preset's (in any case); `t` gives the shown names.
export function isBuiltinName(name: string, t: (key: string) => string): boolean {
    const n = presetName(name).toLowerCase();
    return n !== '' && BUILTIN_PRESETS.some((p) => t(p.name).toLowerCase() === n);
}

export type SaveOutcome = { kind: 'empty' } | { kind: 'taken' } | { kind: 'saved'; presets: Preset[]; preset: Preset };

// A new user preset from the current mode and settings, replacing one of the same name in any case.
export function savePreset(
    user: readonly Preset[],
    typed: string,
    mode: CullMode,
    settings: CullSettings,
    t: (key: string) => string,
): SaveOutcome {
    const name = presetName(typed);
    if (name === '') return { kind: 'empty' };
    if (isBuiltinName(name, t)) return { kind: 'taken' };
    const preset: Preset = { id: `user:${name}`, name, builtin: false, mode, settings: { ...settings } };
    const lower = name.toLowerCase();
    const presets = [...user.filter((p) => p.name.toLowerCase() !== lower), preset].sort((a, b) => a.name.localeCompare(b.name));
    return { kind: 'saved', presets, preset };
}

export function deletePreset(user: readonly Preset[], id: string): Preset[] {
    return user.filter((p) => p.id !== id);
}
