// The colour menu: the palette, a hex field and the accuracy shared by every chosen colour.
import { useState } from 'react';
import { useT } from '../../i18n';
import { sameColor } from '../../model/filter';
import type { KindMenuProps } from './props';
import { addHexColor, currentTolerance, hexOf, PALETTE, toggleColor, withTolerance } from './logic';

export function ColorMenu({ state, patch }: KindMenuProps) {
    const t = useT();
    const [hex, setHex] = useState('');
    const tolerance = currentTolerance(state.colors);
    return (
        <div className="fb-menu fb-kind-menu fb-color-menu fb-narrow" data-kind="color" role="menu">
            <div className="fb-swatches">
                {PALETTE.map((rgb) => {
                    const chosen = state.colors.some((c) => sameColor(c, { rgb }));
                    const text = hexOf(rgb);
                    return (
                        <button
                            key={text}
                            type="button"
                            className={`fb-swatch${chosen ? ' chosen' : ''}`}
                            title={text}
                            aria-pressed={chosen}
                            data-hex={text}
                            style={{ background: text }}
                            onClick={() => patch({ colors: toggleColor(state.colors, rgb) })}
                        />
                    );
                })}
            </div>
            <input
                className="fb-search fb-hex"
                placeholder="#RRGGBB"
                value={hex}
                onChange={(e) => setHex(e.target.value)}
                onKeyDown={(e) => {
                    if (e.key !== 'Enter') return;
                    const next = addHexColor(state.colors, hex);
                    if (next) patch({ colors: next });
                    setHex('');
                }}
            />
            <label className="fb-accuracy">
                <span>{t('fb.accuracy')}</span>
                <input
                    type="range"
                    min={0}
                    max={100}
                    value={tolerance}
                    onChange={(e) => {
                        const next = withTolerance(state.colors, Number(e.target.value));
                        if (next) patch({ colors: next });
                    }}
                />
                <span className="fb-accuracy-value">{tolerance}</span>
            </label>
        </div>
    );
}
