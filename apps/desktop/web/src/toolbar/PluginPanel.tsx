// The plug-in panel under the toolbar's plug-in button: the built-in Pinterest entry, the
// installed plug-ins with their state and right-click menu, and installing.
import { useEffect, useRef, useState } from 'react';
import { useFitInWindow } from '../common/placement';
import { useT } from '../i18n';
import { ContextMenu } from '../shortcuts/ContextMenu';
import { isUsable, tileLetter, type PluginController, type PluginInfo } from './pluginController';

export interface PluginPanelProps {
    controller: PluginController;
    close(): void;
}

export function PluginPanel({ controller: c, close }: PluginPanelProps) {
    const t = useT();
    const box = useRef<HTMLDivElement>(null);
    useFitInWindow(box);
    const [menu, setMenu] = useState<{ x: number; y: number; plugin: PluginInfo } | null>(null);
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
    const labels = (p: PluginInfo) => {
        const out: string[] = [];
        if (!p.enabled) out.push(t('plugin.disabled'));
        else if (p.manifest.inspector && !p.manifest.window) out.push(t('plugin.inInspector'));
        if (p.needsReview) out.push(t('plugin.review'));
        return out;
    };

    return (
        <div className="popover plg-panel" ref={box}>
            <button type="button" className="plg-row" title={t('pinterest.tip')} onClick={then(c.pinterest, true)}>
                <span className="plg-tile">P</span>
                <span className="plg-name">{t('pinterest.title')}</span>
                <span className="plg-label">{t('pinterest.builtin')}</span>
            </button>
            {c.available && c.plugins.length > 0 && <div className="pm-sep" role="separator" />}
            {c.available &&
                c.plugins.map((p) => (
                    <button
                        key={p.manifest.id}
                        type="button"
                        className={`plg-row${isUsable(p) ? '' : ' dim'}`}
                        title={p.error ?? p.manifest.description ?? ''}
                        onClick={then(() => c.run(p), true)}
                        onContextMenu={(e) => {
                            e.preventDefault();
                            setMenu({ x: e.clientX, y: e.clientY, plugin: p });
                        }}
                    >
                        <span className="plg-tile">{tileLetter(p)}</span>
                        <span className="plg-name">{p.manifest.name}</span>
                        {p.error && <span className="plg-error">{p.error}</span>}
                        {labels(p).map((l) => (
                            <span key={l} className="plg-label">
                                {l}
                            </span>
                        ))}
                        {p.pinned && <span className="plg-pin">📌</span>}
                        <span className="plg-version">{p.manifest.version ?? ''}</span>
                    </button>
                ))}
            <div className="pm-sep" role="separator" />
            <button type="button" className="plg-row" onClick={then(c.install, true)}>
                {t('plugin.install')}
            </button>
            {c.available && (
                <button type="button" className="plg-row" onClick={then(c.revealDir, false)}>
                    {t('plugin.showFolder')}
                </button>
            )}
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
