// The viewer's Plugin button: a menu of the plug-ins that open a window, each run on choosing.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import type { PluginListing } from './pluginRules';
import './plugins.css';

export interface ViewerPluginMenuProps {
    // The usable plug-ins that have a window.
    plugins: readonly PluginListing[];
    run?(p: PluginListing): void;
}

export function ViewerPluginMenu({ plugins, run }: ViewerPluginMenuProps) {
    const t = useT();
    const [open, setOpen] = useState(false);
    const anchor = useRef<HTMLSpanElement>(null);

    useEffect(() => {
        if (!open) return;
        const onPress = (e: MouseEvent) => {
            if (!anchor.current?.contains(e.target as Node)) setOpen(false);
        };
        // Escape closes the menu before the viewer would close itself.
        const onKey = (e: KeyboardEvent) => {
            if (e.key !== 'Escape') return;
            e.preventDefault();
            e.stopImmediatePropagation();
            setOpen(false);
        };
        document.addEventListener('mousedown', onPress, true);
        document.addEventListener('keydown', onKey, true);
        return () => {
            document.removeEventListener('mousedown', onPress, true);
            document.removeEventListener('keydown', onKey, true);
        };
    }, [open]);

    return (
        <span className="vw-plugin-anchor" ref={anchor}>
            <button
                type="button"
                className={`vw-btn vw-plugin${open ? ' on' : ''}`}
                title={t('viewer.plugin')}
                aria-label={t('viewer.plugin')}
                aria-expanded={open}
                disabled={!run}
                onClick={() => setOpen((o) => !o)}
            >
                <svg className="vw-plugin-icon" viewBox="0 0 16 16" aria-hidden="true">
                    <path d="M6 2h4v3h3v4h-3v5H6V9H3V5h3z" />
                </svg>
            </button>
            {open && run && (
                <div className="popover vw-plugin-menu" role="menu">
                    {plugins.length === 0 ? (
                        <button type="button" className="menu-item" role="menuitem" disabled>
                            {t('viewer.noPlugins')}
                        </button>
                    ) : (
                        plugins.map((p) => (
                            <button
                                key={p.manifest.id}
                                type="button"
                                className="menu-item"
                                role="menuitem"
                                onClick={() => {
                                    setOpen(false);
                                    run(p);
                                }}
                            >
                                {p.manifest.name}
                            </button>
                        ))
                    )}
                </div>
            )}
        </span>
    );
}
