// The plug-in windows of serve mode, drawn by the page: a browser tab opens no windows, so each
// one is a panel over the page around its frame, and a service a frame nobody sees. The
// application tells the page of each window as it opens, shows, hides, focuses and closes it.
import { useEffect, useState } from 'react';
import { useT } from '../../i18n';
import { transport } from '../../transport';
import { PluginFrame } from './PluginFrame';
import './plugins.css';

interface PageWindow {
    label: string;
    src: string;
    title: string;
    width: number;
    height: number;
    visible: boolean;
    z: number;
}

interface WindowEvent {
    label: string;
    op: 'open' | 'show' | 'hide' | 'focus' | 'close';
    visible?: boolean;
}

function windowEvent(p: unknown): WindowEvent | null {
    if (typeof p !== 'object' || p === null) return null;
    const e = p as Partial<WindowEvent>;
    return typeof e.label === 'string' && typeof e.op === 'string' ? (e as WindowEvent) : null;
}

let topZ = 1;

export function PluginWindows() {
    const t = useT();
    const [windows, setWindows] = useState<readonly PageWindow[]>([]);
    useEffect(() => {
        const tr = transport();
        if (!tr.pluginWindow) return;
        const change = (label: string, fn: (w: PageWindow) => PageWindow | null) =>
            setWindows((list) => list.flatMap((w) => (w.label === label ? (fn(w) ?? []) : [w])));
        return tr.listen('plugin-window', (payload) => {
            const e = windowEvent(payload);
            if (!e) return;
            if (e.op === 'open') {
                void tr.pluginWindow!(e.label).then((info) => {
                    if (!info) return;
                    setWindows((list) => [
                        ...list.filter((w) => w.label !== e.label),
                        { label: e.label, ...info, visible: e.visible !== false, z: ++topZ },
                    ]);
                });
            } else if (e.op === 'close') change(e.label, () => null);
            else if (e.op === 'show') change(e.label, (w) => ({ ...w, visible: true, z: ++topZ }));
            else if (e.op === 'hide') change(e.label, (w) => ({ ...w, visible: false }));
            else change(e.label, (w) => ({ ...w, z: ++topZ }));
        });
    }, []);

    return (
        <>
            {windows.map((w) => (
                <section
                    key={w.label}
                    className="plg-window"
                    role="dialog"
                    aria-label={w.title}
                    data-label={w.label}
                    hidden={!w.visible}
                    style={{
                        zIndex: 800 + w.z,
                        width: `min(${w.width}px, calc(100vw - 48px))`,
                        height: `min(${w.height + 32}px, calc(100vh - 72px))`,
                    }}
                    onMouseDown={() => setWindows((list) => list.map((x) => (x.label === w.label ? { ...x, z: ++topZ } : x)))}
                >
                    <header className="plg-window-head">
                        <span className="plg-window-title">{w.title}</span>
                        <button
                            type="button"
                            className="plg-window-close"
                            title={t('plugin.closeWindow')}
                            aria-label={t('plugin.closeWindow')}
                            onClick={() => void transport().pluginClose?.(w.label).catch(() => {})}
                        >
                            ×
                        </button>
                    </header>
                    <div className="plg-window-body">
                        <PluginFrame label={w.label} src={w.src} title={w.title} />
                    </div>
                </section>
            ))}
        </>
    );
}
