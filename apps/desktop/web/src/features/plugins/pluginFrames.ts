// Plug-in pages in serve mode run in sandboxed frames of this page: no popups, no navigation of
// this page, an origin of their own that reaches nothing. Their bridge posts each call here; the
// page sends it to the application as that view's plug-in call (the same gate as in the window)
// and posts the answer back, and it posts the view's page events in once the frame is ready.
import type { Transport } from '../../transport';

// What the frame may do: run its scripts and handle its forms (whose submission its own policy
// refuses); nothing else.
export const PLUGIN_FRAME_SANDBOX = 'allow-scripts allow-forms';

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
    // The frame's origin is opaque, so no narrower target can be named; only a page of a plug-in
    // host on this port may load in it (this page's frame-src).
    const post = (m: Record<string, unknown>, transfer?: Transferable[]) =>
        frame.contentWindow?.postMessage({ kestaBridge: 1, ...m }, '*', transfer ?? []);
    const onMessage = (e: MessageEvent) => {
        if (e.source !== frame.contentWindow || e.source === null) return;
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

// The label of a plug-in's views, "." as "_".
export function pluginViewLabel(kind: 'plugin:' | 'plugin-svc:' | 'plugin-insp:', id: string): string {
    return kind + id.replace(/\./g, '_');
}
