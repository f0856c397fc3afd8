// One plug-in page as a sandboxed frame of this page, its bridge relayed (pluginFrames.ts). A
// browser that cannot cancel the frame's navigations shows a notice in its place.
import { useEffect, useRef, type CSSProperties } from 'react';
import { useT } from '../../i18n';
import { transport } from '../../transport';
import { framesKeepToThemselves, PLUGIN_FRAME_SANDBOX, relayPluginFrame } from './pluginFrames';

export function PluginFrame({ label, src, title, style }: { label: string; src: string; title: string; style?: CSSProperties }) {
    const t = useT();
    const ref = useRef<HTMLIFrameElement>(null);
    const safe = framesKeepToThemselves();
    useEffect(() => {
        const frame = ref.current;
        if (!frame) return;
        return relayPluginFrame(frame, label, transport());
    }, [label, safe]);
    if (!safe)
        return (
            <div className="plg-frame-note modal-muted" data-plugin-view={label} style={style}>
                {t('plugin.frameUnsafe')}
            </div>
        );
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
