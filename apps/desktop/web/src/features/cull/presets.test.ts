// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { memoryStorage } from '../../testing/memoryStorage';
import { BUILTIN_PRESETS, DEFAULT_SETTINGS, PRESETS_KEY, readUserPresets, savePreset, selectedPreset, type Preset } from './presets';

const names: Record<string, string> = { 'ai.preset.wedding': 'Wedding', 'ai.preset.yearbook': 'Yearbook', 'ai.preset.fashion': 'Fashion' };
const t = (key: string) => names[key] ?? key;

describe('saving a preset', () => {
    it.each([' WEDDING ', 'wedding', 'Fashion'])('refuses the built-in name %j', (typed) => {
        expect(savePreset([], typed, 'auto', { ...DEFAULT_SETTINGS }, t)).toEqual({ kind: 'taken' });
    });

    it('does nothing for a blank name and cuts a long one to 60 characters', () => {
        expect(savePreset([], '   ', 'auto', { ...DEFAULT_SETTINGS }, t)).toEqual({ kind: 'empty' });
        const out = savePreset([], ` ${'x'.repeat(70)} `, 'auto', { ...DEFAULT_SETTINGS }, t);
        expect(out.kind === 'saved' && out.preset.name).toBe('x'.repeat(60));
    });

    it('replaces a preset of the same name in any case, under the name last typed, sorted by name', () => {
        let user: Preset[] = [];
        for (const [typed, keep] of [['Portrait', 1], ['Architecture', 1], ['portrait', 4]] as const) {
            const out = savePreset(user, typed, 'suggest', { ...DEFAULT_SETTINGS, keepPerGroup: keep }, t);
            if (out.kind === 'saved') user = out.presets;
        }
        expect(user.map((p) => [p.name, p.settings.keepPerGroup])).toEqual([
            ['Architecture', 1],
            ['portrait', 4],
        ]);
    });
});

describe('reading and matching presets', () => {
    it('skips entries without a name or settings, overlays defaults, and reads "suggest" only when stored', () => {
        const store = memoryStorage({
            [PRESETS_KEY]: JSON.stringify([
                { name: 'A', mode: 'suggest', settings: { keepPerGroup: 2 } },
                { name: 'B', mode: 'bogus', settings: {} },
                { name: '  ', settings: {} },
                { name: 'C', settings: [] },
                { settings: {} },
                7,
            ]),
        });
        const read = readUserPresets(store);
        expect(read.map((p) => [p.id, p.mode, p.settings.keepPerGroup, p.settings.detectBlur])).toEqual([
            ['user:A', 'suggest', 2, true],
            ['user:B', 'auto', 1, true],
        ]);
    });

    it('reads nothing from broken or throwing storage', () => {
        expect(readUserPresets(memoryStorage({ [PRESETS_KEY]: '{not json' }))).toEqual([]);
        const throwing = { getItem: () => { throw new Error('denied'); } } as unknown as Storage;
        expect(readUserPresets(throwing)).toEqual([]);
    });

    it('selects a matching user preset over a built-in one, and none for other settings', () => {
        const wedding = BUILTIN_PRESETS[0] as Preset;
        expect(selectedPreset([], 'auto', { ...DEFAULT_SETTINGS, keepRatio: undefined })?.id).toBe('builtin:wedding');
        const mine: Preset = { id: 'user:Mine', name: 'Mine', builtin: false, mode: 'auto', settings: { ...wedding.settings } };
        expect(selectedPreset([mine], 'auto', { ...DEFAULT_SETTINGS })?.id).toBe('user:Mine');
        expect(selectedPreset([mine], 'suggest', { ...DEFAULT_SETTINGS })).toBeNull();
        expect(selectedPreset([], 'auto', { ...DEFAULT_SETTINGS, sceneGapS: 60 })).toBeNull();
    });
});
