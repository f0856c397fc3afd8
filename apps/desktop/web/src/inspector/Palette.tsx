// The item's dominant colours as nine dots; a filled dot opens a menu to copy the colour, find
// items of that colour, or make it (or stop it being) the primary colour.
import { useState, type MouseEvent } from 'react';
import { api } from '../api/api';
import { useT } from '../i18n';
import { ContextMenu } from '../shortcuts/ContextMenu';
import { copyAddress } from '../viewers/BookmarkView';
import { hexOf, paletteTip, sameRgb, type Rgb } from './format';

export const PALETTE_DOTS = 9;

export interface PaletteColor {
    rgb: Rgb;
    ratio: number;
}

export function Palette({
    id,
    colors,
    primary,
    onFindColor,
}: {
    id: number;
    colors: readonly PaletteColor[];
    primary: Rgb | null;
    onFindColor: (rgb: Rgb) => void;
}) {
    const t = useT();
    const [menu, setMenu] = useState<{ x: number; y: number; color: PaletteColor } | null>(null);
    const open = (e: MouseEvent, color: PaletteColor) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY, color });
    };
    const isPrimary = (c: PaletteColor) => sameRgb(c.rgb, primary);
    // Failures are ignored: the "detail-changed" that a success sends refreshes the dots.
    const setPrimary = (rgb: Rgb | null) => void api.setPrimaryColor({ id, rgb }).catch(() => {});
    return (
        <div className="ins-palette" title={t('ins.paletteTip')}>
            {Array.from({ length: PALETTE_DOTS }, (_, i) => {
                const c = colors[i];
                if (!c) return <span key={i} className="ins-dot empty" />;
                return (
                    <button
                        key={i}
                        type="button"
                        className={`ins-dot${isPrimary(c) ? ' primary' : ''}`}
                        style={{ background: hexOf(c.rgb) }}
                        title={paletteTip(c.rgb, c.ratio, isPrimary(c), t('ins.primaryColor'))}
                        onClick={(e) => open(e, c)}
                        onContextMenu={(e) => open(e, c)}
                    />
                );
            })}
            {menu && (
                <ContextMenu
                    x={menu.x}
                    y={menu.y}
                    onClose={() => setMenu(null)}
                    items={[
                        { label: t('m.copy'), onClick: () => void copyAddress(hexOf(menu.color.rgb)) },
                        { label: t('m.findColor'), onClick: () => onFindColor(menu.color.rgb) },
                        isPrimary(menu.color)
                            ? { label: t('m.clearPrimary'), onClick: () => setPrimary(null) }
                            : { label: t('m.setPrimary'), onClick: () => setPrimary(menu.color.rgb) },
                    ]}
                />
            )}
        </div>
    );
}
