// Plug-in pages in serve mode run in sandboxed frames of this page: no popups, no navigation of
// this page, the plug-in's own host as their origin, which is not this page's. Their bridge posts
// each call here; the page sends it to the application as that view's plug-in call (the same gate
// as in the window) and posts the answer back, and it posts the view's page events in once the
// frame is ready.
import type { Transport } from '../../transport';

// What the frame may do: run its scripts, handle its forms (whose submission its own policy
// refuses) and keep its host's origin, without which the browser gives it no navigate events and
// its first script could not cancel its navigations before their hosts are looked up. The host is
// never this page's, so the frame still reaches nothing of it.
export const PLUGIN_FRAME_SANDBOX = 'allow-scripts allow-forms allow-same-origin';

interface BridgeMessage {
    kestaBridge: 1;
    kind: 'call' | 'ready' | 'reply' | 'event';
    seq?: number;
    message?: unknown;
}

function bridgeMessage(d: unknown): BridgeMessage | null {
    if (typeof d !== 'object' || d === null) return null;
    const m = d as Partial<BridgeMessage>;
    return m.kestaBridge === 1 && typeof m.kind === 'string' ? (m as BridgeMessage) : null;
}

const UNAVAILABLE = { ok: false, error: { code: 'core', message: 'IPC unavailable' } };

// Relays for the frame of one plug-in view until the returned function is called.
export function relayPluginFrame(frame: HTMLIFrameElement, label: string, t: Transport): () => void {
    let events: (() => void) | null = null;
    // Only the plug-in's own host hears the frame's answers and events, and is heard.
    const origin = frameOrigin(frame);
    const post = (m: Record<string, unknown>, transfer?: Transferable[]) => {
        if (origin) frame.contentWindow?.postMessage({ kestaBridge: 1, ...m }, origin, transfer ?? []);
    };
    const onMessage = (e: MessageEvent) => {
        if (e.source !== frame.contentWindow || e.source === null || e.origin !== origin) return;
        const d = bridgeMessage(e.data);
        if (!d) return;
        if (d.kind === 'ready') {
            events ??= t.pluginEvents?.(label, (event) => post({ kind: 'event', event })) ?? null;
            return;
        }
        if (d.kind !== 'call' || typeof d.seq !== 'number' || !t.pluginCall) return;
        const seq = d.seq;
        t.pluginCall(label, d.message).then(
            (reply) => (reply instanceof ArrayBuffer ? post({ kind: 'reply', seq, reply }, [reply]) : post({ kind: 'reply', seq, reply })),
            () => post({ kind: 'reply', seq, reply: UNAVAILABLE }),
        );
    };
    window.addEventListener('message', onMessage);
    return () => {
        window.removeEventListener('message', onMessage);
        events?.();
    };
}

function frameOrigin(frame: HTMLIFrameElement): string | null {
    try {
        return new URL(frame.src).origin;
    } catch {
        return null;
    }
}

// Whether this browser lets a frame cancel its own navigations (the Navigation API) and refuse the
// frames its markup would make before they load (Trusted Types); without both a plug-in page could
// make the browser look up any host, so none is shown.
export function framesKeepToThemselves(w: Window = window): boolean {
    return 'navigation' in w && 'trustedTypes' in w;
}

// The label of a plug-in's views, "." as "_".
export function pluginViewLabel(kind: 'plugin:' | 'plugin-svc:' | 'plugin-insp:', id: string): string {
    return kind + id.replace(/\./g, '_');
}
