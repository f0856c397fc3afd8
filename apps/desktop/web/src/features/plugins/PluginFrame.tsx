// One plug-in page as a sandboxed frame of this page, its bridge relayed (pluginFrames.ts).
import { useEffect, useRef, type CSSProperties } from 'react';
import { transport } from '../../transport';
import { PLUGIN_FRAME_SANDBOX, relayPluginFrame } from './pluginFrames';

export function PluginFrame({ label, src, title, style }: { label: string; src: string; title: string; style?: CSSProperties }) {
    const ref = useRef<HTMLIFrameElement>(null);
    useEffect(() => {
        const frame = ref.current;
        if (!frame) return;
        return relayPluginFrame(frame, label, transport());
    }, [label]);
    return (
        <iframe
            ref={ref}
            src={src}
            title={title}
            data-plugin-view={label}
            sandbox={PLUGIN_FRAME_SANDBOX}
            referrerPolicy="no-referrer"
            allow=""
            style={{ border: 0, width: '100%', height: '100%', display: 'block', ...style }}
        />
    );
}
