// The watermark preset editor of the export dialog. Every change goes to the stored preset list
// at once, so nothing is lost when the dialog closes without exporting.
import type { CSSProperties } from 'react';
import { useT } from '../i18n';
import type { WatermarkPreset } from '../prefs/preferences';
import { POSITIONS, commaDecimal } from './exportOptions';

export interface WatermarkEditorProps {
    preset: WatermarkPreset;
    change(patch: Partial<WatermarkPreset>): void;
    pickLogo(): void;
    remove(): void;
}

const hex = (c: readonly number[]) => '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');

function rgb(text: string): [number, number, number] | null {
    const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
    return m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)] : null;
}

const fileName = (path: string) => path.split(/[/\\]/).pop() ?? path;

// Percent sliders hold whole or half steps; the stored values are fractions.
const percent = (v: number) => Math.round(v * 1000) / 10;

export function WatermarkEditor({ preset, change, pickLogo, remove }: WatermarkEditorProps) {
    const t = useT();
    const logo = !!preset.image;
    const margin = percent(preset.margin);
    return (
        <div className="ex-wm-editor" data-kind={logo ? 'logo' : 'text'}>
            <label className="ex-row">
                <span className="ex-label">{t('ex.name')}</span>
                <input className="field ex-wm-name" type="text" value={preset.name} onChange={(e) => change({ name: e.target.value })} />
            </label>
            <div className="ex-row">
                <span className="ex-label">{t('ex.wmKind')}</span>
                <div className="ex-seg">
                    <button type="button" className={logo ? 'ex-kind-text' : 'ex-kind-text on'} onClick={() => change({ image: null })}>
                        {t('ex.text')}
                    </button>
                    <button type="button" className={logo ? 'ex-kind-logo on' : 'ex-kind-logo'} onClick={pickLogo}>
                        {t('ex.logo')}
                    </button>
                </div>
            </div>
            {logo ? (
                <>
                    <div className="ex-row">
                        <span className="ex-label">{t('ex.logo')}</span>
                        <span className="ex-logo-name" title={preset.image ?? undefined}>
                            {fileName(preset.image ?? '')}
                        </span>
                        <button type="button" className="btn ex-logo-pick" onClick={pickLogo}>
                            {t('ex.logoPick')}
                        </button>
                    </div>
                    <p className="modal-muted ex-logo-hint">{t('ex.logoHint')}</p>
                </>
            ) : (
                <label className="ex-row">
                    <span className="ex-label">{t('ex.text')}</span>
                    <input className="field ex-wm-text" type="text" value={preset.text} onChange={(e) => change({ text: e.target.value })} />
                </label>
            )}
            <label className="ex-row">
                <span className="ex-label">{t('ex.position')}</span>
                <select className="field ex-wm-pos" value={preset.pos} onChange={(e) => change({ pos: e.target.value })}>
                    {POSITIONS.map((p) => (
                        <option key={p} value={p}>
                            {t(`ex.pos.${p}`)}
                        </option>
                    ))}
                </select>
            </label>
            <label className="ex-row">
                <span className="ex-label">{t('ex.opacity')}</span>
                <input
                    className="range ex-wm-opacity"
                    type="range"
                    min={5}
                    max={100}
                    step={1}
                    value={Math.round(preset.opacity * 100)}
                    onChange={(e) => change({ opacity: Number(e.target.value) / 100 })}
                />
                <span className="ex-value">{Math.round(preset.opacity * 100)}%</span>
            </label>
            <label className="ex-row">
                <span className="ex-label">{t('ex.size')}</span>
                <input
                    className="range ex-wm-scale"
                    type="range"
                    min={5}
                    max={60}
                    step={1}
                    value={Math.round(preset.scale * 100)}
                    onChange={(e) => change({ scale: Number(e.target.value) / 100 })}
                />
                <span className="ex-value">{Math.round(preset.scale * 100)}%</span>
            </label>
            <label className="ex-row">
                <span className="ex-label">{t('ex.margin')}</span>
                <input
                    className="range ex-wm-margin"
                    type="range"
                    min={0}
                    max={10}
                    step={0.5}
                    value={margin}
                    onChange={(e) => change({ margin: Number(e.target.value) / 100 })}
                />
                <span className="ex-value ex-margin-value">{commaDecimal(margin)}%</span>
            </label>
            {!logo && (
                <label className="ex-row">
                    <span className="ex-label">{t('ex.color')}</span>
                    <input
                        className="ex-wm-color"
                        type="color"
                        value={hex(preset.color)}
                        onChange={(e) => {
                            const c = rgb(e.target.value);
                            if (c) change({ color: c });
                        }}
                    />
                </label>
            )}
            <WatermarkPreview preset={preset} />
            <div className="ex-row">
                <button type="button" className="btn ex-wm-delete" onClick={remove}>
                    {t('ex.deletePreset')}
                </button>
            </div>
        </div>
    );
}

// Where the sample sits in the frame, by position.
const PLACE: Record<string, [string, string]> = {
    topLeft: ['flex-start', 'flex-start'],
    top: ['flex-start', 'center'],
    topRight: ['flex-start', 'flex-end'],
    left: ['center', 'flex-start'],
    center: ['center', 'center'],
    right: ['center', 'flex-end'],
    bottomLeft: ['flex-end', 'flex-start'],
    bottom: ['flex-end', 'center'],
    bottomRight: ['flex-end', 'flex-end'],
};

// A small 3:2 frame with the sample at the preset's place; sizes follow the frame's short side.
function WatermarkPreview({ preset }: { preset: WatermarkPreset }) {
    const t = useT();
    const short = 80;
    const logo = !!preset.image;
    const sample = logo ? fileName(preset.image ?? '') : preset.text || t('ex.text');
    const [alignItems, justifyContent] = PLACE[preset.pos] ?? PLACE.bottomRight;
    const mark: CSSProperties = {
        opacity: preset.opacity,
        fontSize: Math.max(6, Math.round(preset.scale * short)),
        color: logo ? undefined : hex(preset.color),
    };
    const tile = preset.pos === 'tile';
    return (
        <div className="ex-row">
            <span className="ex-label">{t('ex.wmPreview')}</span>
            <div
                className={tile ? 'ex-wm-preview tile' : 'ex-wm-preview'}
                aria-label={t('ex.wmPreview')}
                data-pos={preset.pos}
                style={{ alignItems, justifyContent, padding: Math.round(preset.margin * short) }}
            >
                {(tile ? [0, 1, 2, 3, 4, 5] : [0]).map((i) => (
                    <span key={i} className={logo ? 'ex-wm-sample logo' : 'ex-wm-sample'} style={mark}>
                        {sample}
                    </span>
                ))}
            </div>
        </div>
    );
}
