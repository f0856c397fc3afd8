// Empty slots in which plug-ins draw their own inspector panels: the application lays the
// plug-in's web view over the rectangle each slot reports.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { api } from '../api/api';
import { isPluginUsable, PluginFrame, type PluginListing, pluginViewLabel } from '../features/plugins';
import { boundsReporter, HIDDEN, slotRect, type SlotRect } from './slotBounds';

export type { PluginListing };

export const SLOT_HEIGHT = 120;

// The plug-ins whose inspector panel takes every selected item (and several, when there are).
export function slotPlugins(
    plugins: readonly PluginListing[],
    exts: readonly string[],
    several: boolean,
): PluginListing[] {
    return plugins.filter((p) => {
        const ins = p.manifest.inspector;
        if (!ins || !p.manifest.id || !isPluginUsable(p)) return false;
        if (several && !ins.multiSelect) return false;
        const allowed = (ins.extensions ?? []).map((e) => e.toLowerCase());
        return exts.length > 0 && exts.every((e) => allowed.includes(e.toLowerCase()));
    });
}

export function PluginSlots({
    plugins,
    content,
}: {
    plugins: readonly PluginListing[];
    content: RefObject<HTMLElement | null>;
}) {
    return (
        <>
            {plugins.map((p) => (
                <Slot
                    key={p.manifest.id}
                    id={p.manifest.id}
                    height={p.manifest.inspector?.height || SLOT_HEIGHT}
                    content={content}
                />
            ))}
        </>
    );
}

// In serve mode the page frames the plug-in's page itself, from the plug-in's own host, once the
// application has made the view that a shown slot asks for.
export async function sendAndFrame(id: string, rect: SlotRect, frame: (src: string) => void) {
    await api.setInspectorPluginBounds({ pluginId: id, ...rect });
    if (!rect.visible || !api.pluginFramesInPage()) return;
    const source = await api.pluginFrameSource({ manifest: { id } });
    if (source) frame(source.src);
}

function Slot({ id, height, content }: { id: string; height: number; content: RefObject<HTMLElement | null> }) {
    const ref = useRef<HTMLDivElement>(null);
    const [frameSrc, setFrameSrc] = useState<string | null>(null);
    useEffect(() => {
        const report = boundsReporter(id, (pluginId, rect) => sendAndFrame(pluginId, rect, setFrameSrc));
        let frame: number | null = null;
        const measure = () => {
            frame = null;
            report(slotRect(ref.current, content.current, (x, y) => document.elementFromPoint(x, y)));
        };
        // At most once per animation frame, whatever asked.
        const ask = () => {
            if (frame === null) frame = requestAnimationFrame(measure);
        };
        const sizes = new ResizeObserver(ask);
        if (ref.current) sizes.observe(ref.current);
        if (content.current) {
            sizes.observe(content.current);
            for (const child of Array.from(content.current.children)) sizes.observe(child);
        }
        const page = new MutationObserver(ask);
        page.observe(document.body, {
            subtree: true,
            childList: true,
            attributes: true,
            attributeFilter: ['class', 'open'],
        });
        window.addEventListener('resize', ask);
        window.addEventListener('scroll', ask, true);
        ask();
        return () => {
            if (frame !== null) cancelAnimationFrame(frame);
            sizes.disconnect();
            page.disconnect();
            window.removeEventListener('resize', ask);
            window.removeEventListener('scroll', ask, true);
            report(HIDDEN);
        };
    }, [id, content]);
    return (
        <div ref={ref} className="ins-plugin-slot" data-plugin={id} style={{ height, marginTop: 8 }}>
            {frameSrc && <PluginFrame label={pluginViewLabel('plugin-insp:', id)} src={frameSrc} title={id} />}
        </div>
    );
}
