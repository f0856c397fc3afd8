// The culling settings the dialog edits directly: mode, strictness, what to look for, chapters.
import { useState } from 'react';
import type { CullSettings } from './client';
import type { CullMode } from './presets';

type T = (key: string, values?: Record<string, unknown>) => string;
type BoolKey = {
    [K in keyof CullSettings]-?: CullSettings[K] extends boolean | undefined ? K : never;
}[keyof CullSettings];

export const CRITERIA: readonly (readonly [BoolKey, string])[] = [
    ['detectBlur', 'ai.c.blur'],
    ['detectMotionBlur', 'ai.c.motion'],
    ['detectSubjectFocus', 'ai.c.subject'],
    ['detectEyesClosed', 'ai.c.eyes'],
    ['detectUnderexposed', 'ai.c.under'],
    ['detectOverexposed', 'ai.c.over'],
    ['detectTilt', 'ai.c.tilt'],
    ['groupSimilar', 'ai.c.similar'],
    ['detectExactDuplicates', 'ai.c.exact'],
    ['artisticBlur', 'ai.c.artistic'],
];

const LEVELS = ['lenient', 'balanced', 'strict'] as const;

export const MAX_GAP_MIN = 720;

// A typed chapter gap in minutes: cut to a whole number, capped; null when it is to be ignored.
export function gapMinutes(typed: string): number | null {
    const n = Math.trunc(Number(typed));
    if (typed.trim() === '' || !Number.isFinite(n) || n < 1) return null;
    return Math.min(n, MAX_GAP_MIN);
}

export interface SettingsGridProps {
    t: T;
    mode: CullMode;
    setMode(mode: CullMode): void;
    settings: CullSettings;
    setSettings(s: CullSettings): void;
}

export function SettingsGrid({ t, mode, setMode, settings, setSettings }: SettingsGridProps) {
    const [draft, setDraft] = useState<string | null>(null);
    const minutes = Math.round(settings.sceneGapS / 60);
    const typeGap = (typed: string) => {
        const m = gapMinutes(typed);
        // The field keeps what is typed unless it was capped.
        setDraft(m !== null && m === MAX_GAP_MIN && Number(typed) > MAX_GAP_MIN ? null : typed);
        if (m !== null) setSettings({ ...settings, sceneGapS: m * 60 });
    };
    return (
        <>
            <div className="cull-label">{t('ai.mode')}</div>
            <div className="cull-field" role="radiogroup">
                {(['auto', 'suggest'] as const).map((m) => (
                    <label key={m} className="cull-radio">
                        <input type="radio" name="cull-mode" checked={mode === m} onChange={() => setMode(m)} />
                        {t(`ai.mode.${m}`)} <span className="modal-muted">{t(`ai.mode.${m}Hint`)}</span>
                    </label>
                ))}
            </div>
            <div className="cull-label">{t('ai.level')}</div>
            <div className="cull-field" role="radiogroup">
                {LEVELS.map((l) => (
                    <label key={l} className="cull-radio">
                        <input type="radio" name="cull-level" checked={settings.sensitivity === l} onChange={() => setSettings({ ...settings, sensitivity: l })} />
                        {t(`ai.${l}`)} <span className="modal-muted">{t(`ai.${l}Hint`)}</span>
                    </label>
                ))}
            </div>
            <div className="cull-label">{t('ai.criteria')}</div>
            <div className="cull-field cull-criteria">
                {CRITERIA.map(([key, label]) => (
                    <label key={key} className="cull-check">
                        <input type="checkbox" checked={settings[key] ?? true} onChange={(e) => setSettings({ ...settings, [key]: e.target.checked })} />
                        {t(label)}
                    </label>
                ))}
            </div>
            <div className="cull-label">{t('ai.chapters')}</div>
            <div className="cull-field cull-inline">
                {t('ai.chapterGap')}{' '}
                <input
                    type="number"
                    className="cull-gap"
                    aria-label={t('ai.chapterGap')}
                    min={1}
                    max={MAX_GAP_MIN}
                    value={draft ?? String(minutes)}
                    onChange={(e) => typeGap(e.target.value)}
                    onBlur={() => setDraft(null)}
                />{' '}
                {t('ai.minutes')}
            </div>
        </>
    );
}
