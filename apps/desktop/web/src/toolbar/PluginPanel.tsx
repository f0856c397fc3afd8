// The plug-in panel under the toolbar's plug-in button: the built-in Pinterest entry, the
// installed plug-ins with their state and right-click menu, and installing.
import { useEffect, useRef, useState } from 'react';
import { useFitInWindow } from '../common/placement';
import { useT } from '../i18n';
import { ContextMenu } from '../shortcuts/ContextMenu';
import { isPluginUsable, PinterestTile, pinterestWindowPossible, PluginTile } from '../features/plugins';
import type { PluginController, PluginInfo } from './pluginController';
import { Icon } from './Icon';
import { Glyph } from '../common/Glyph';

export interface PluginPanelProps {
    controller: PluginController;
    close(): void;
}

export function PluginPanel({ controller: c, close }: PluginPanelProps) {
    const t = useT();
    const box = useRef<HTMLDivElement>(null);
    useFitInWindow(box);
    const [menu, setMenu] = useState<{ x: number; y: number; plugin: PluginInfo } | null>(null);
    const pinterest = pinterestWindowPossible();
    const latest = useRef({ close, menu });
    latest.current = { close, menu };

    useEffect(() => {
        const onPress = (e: MouseEvent) => {
            const target = e.target as Element;
            if (box.current?.contains(target) || target.closest?.('.ctx-menu, .tb-plugin-btn')) return;
            latest.current.close();
        };
        const onKey = (e: KeyboardEvent) => {
            if (e.key === 'Escape' && latest.current.menu === null) latest.current.close();
        };
        document.addEventListener('mousedown', onPress, true);
        document.addEventListener('keydown', onKey);
        return () => {
            document.removeEventListener('mousedown', onPress, true);
            document.removeEventListener('keydown', onKey);
        };
    }, []);

    const then = (run: () => void, closes: boolean) => () => {
        if (closes) close();
        run();
    };
    // State marks: none for a broken plug-in, whose error speaks for it.
    const marks = (p: PluginInfo): { text: string; warn?: boolean }[] => {
        if (p.error) return [];
        const out: { text: string; warn?: boolean }[] = [];
        if (!p.enabled) out.push({ text: t('plugin.disabled') });
        else if (p.manifest.inspector && !p.manifest.window) out.push({ text: t('plugin.inInspector') });
        if (p.needsReview) out.push({ text: t('plugin.review'), warn: true });
        return out;
    };

    return (
        <div className="popover plg-panel" ref={box}>
            <div className="plg-list">
                {pinterest && (
                    <button type="button" className="plg-row plg-pinterest" title={t('pinterest.tip')} onClick={then(c.pinterest, true)}>
                        <PinterestTile />
                        <span className="plg-name">{t('pinterest.title')}</span>
                        <span className="plg-version">{t('pinterest.builtin')}</span>
                    </button>
                )}
                {pinterest && c.plugins.length > 0 && <div className="pm-sep" role="separator" />}
                {c.plugins.map((p) => (
                    <button
                        key={p.manifest.id}
                        type="button"
                        className={`plg-row${isPluginUsable(p) ? '' : ' dim'}`}
                        data-plugin={p.manifest.id}
                        title={p.error || p.manifest.description || ''}
                        onClick={then(() => c.run(p), true)}
                        onContextMenu={(e) => {
                            e.preventDefault();
                            setMenu({ x: e.clientX, y: e.clientY, plugin: p });
                        }}
                    >
                        <PluginTile listing={p} size={18} />
                        <span className="plg-text">
                            <span className="plg-name">{p.manifest.name}</span>
                            {p.error && <span className="plg-error">{p.error}</span>}
                        </span>
                        {marks(p).map((m) => (
                            <span key={m.text} className={`plg-label${m.warn ? ' plg-warning' : ''}`}>
                                {m.text}
                            </span>
                        ))}
                        {p.pinned && <Glyph name="pin" className="plg-pin" size={12} />}
                        <span className="plg-version">{p.manifest.version ?? ''}</span>
                    </button>
                ))}
            </div>
            {(pinterest || c.plugins.length > 0) && <div className="pm-sep" role="separator" />}
            <button type="button" className="plg-row" onClick={then(c.install, true)}>
                <Icon d="M8 2v8M4.5 6.5 8 10l3.5-3.5M3 13h10" />
                {t('plugin.install')}
            </button>
            <button type="button" className="plg-row" onClick={then(c.revealDir, false)}>
                <Icon d="M2 4h4l1.5 1.5H14V13H2z" />
                {t('plugin.showFolder')}
            </button>
            {menu && (
                <ContextMenu
                    x={menu.x}
                    y={menu.y}
                    onClose={() => setMenu(null)}
                    items={[
                        { label: t(menu.plugin.pinned ? 'plugin.unpin' : 'plugin.pin'), onClick: () => c.togglePin(menu.plugin) },
                        { label: t('plugin.permissions'), onClick: then(() => c.openPermissions(menu.plugin), true) },
                        { label: t(menu.plugin.enabled ? 'plugin.disable' : 'plugin.enable'), onClick: () => c.toggleEnabled(menu.plugin) },
                        { sep: true },
                        { label: t('plugin.uninstall'), onClick: then(() => c.askUninstall(menu.plugin), true) },
                    ]}
                />
            )}
        </div>
    );
}
