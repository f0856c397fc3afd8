// The page's side of a plug-in frame: calls heard only from the frame's own host and answered only
// to it, and no frame at all in a browser that could not cancel its navigations or refuse the frames
// of its markup.
import { render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import type { Transport } from '../../transport';
import { PluginFrame } from './PluginFrame';
import { relayPluginFrame } from './pluginFrames';

const HOST = 'http://demo-frames.localhost:4321';

function framed() {
    const frame = document.createElement('iframe');
    frame.src = `${HOST}/s/T/scheme/kplugin/demo.frames/index.html`;
    document.body.appendChild(frame);
    const posted = vi.spyOn(frame.contentWindow!, 'postMessage').mockImplementation(() => {});
    const pluginCall = vi.fn(async () => ({ ok: true, value: 7 }));
    const stop = relayPluginFrame(frame, 'plugin:demo_frames', { pluginCall } as unknown as Transport);
    const send = (origin: string, source: Window | null = frame.contentWindow) =>
        window.dispatchEvent(
            new MessageEvent('message', { origin, source, data: { kestaBridge: 1, kind: 'call', seq: 1, message: { method: 'app.info', args: [] } } }),
        );
    return { frame, posted, pluginCall, stop, send };
}

afterEach(() => {
    document.body.innerHTML = '';
    vi.restoreAllMocks();
});

describe('relayPluginFrame', () => {
    it("answers a call of the frame's own host, to that host only", async () => {
        const f = framed();
        f.send(HOST);
        await vi.waitFor(() => expect(f.posted).toHaveBeenCalledTimes(1));
        expect(f.pluginCall).toHaveBeenCalledWith('plugin:demo_frames', { method: 'app.info', args: [] });
        expect(f.posted).toHaveBeenCalledWith({ kestaBridge: 1, kind: 'reply', seq: 1, reply: { ok: true, value: 7 } }, HOST, []);
        f.stop();
    });

    it('hears nothing from another origin or another window', async () => {
        const f = framed();
        f.send('http://exfil.test:8080');
        f.send('null');
        f.send(HOST, window);
        await new Promise((r) => setTimeout(r, 0));
        expect(f.pluginCall).not.toHaveBeenCalled();
        expect(f.posted).not.toHaveBeenCalled();
        f.stop();
    });
});

describe('PluginFrame', () => {
    beforeEach(() => {
        resetI18nForTests();
        setLanguage('en');
    });

    // Each of the two APIs the frame's first script needs, missing alone, and both there.
    const apis = ['navigation', 'trustedTypes'] as const;
    function withApis(names: readonly string[], step: () => void) {
        for (const n of names) Object.defineProperty(window, n, { value: {}, configurable: true });
        try {
            step();
        } finally {
            for (const n of names) delete (window as unknown as Record<string, unknown>)[n];
        }
    }

    it.each(apis)('shows a notice and no frame where the browser has no %s', (missing) => {
        withApis(
            apis.filter((a) => a !== missing),
            () => {
                expect(missing in window).toBe(false);
                render(<PluginFrame label="plugin:demo_frames" src={`${HOST}/x.html`} title="Demo" />);
                expect(document.querySelector('iframe')).toBeNull();
                expect(screen.getByText(/cannot keep plugin pages off the network/)).toBeTruthy();
            },
        );
    });

    it("frames the page with its host's origin where it has both", () => {
        withApis(apis, () => {
            render(<PluginFrame label="plugin:demo_frames" src={`${HOST}/x.html`} title="Demo" />);
            expect(document.querySelector('iframe')!.getAttribute('sandbox')).toBe('allow-scripts allow-forms allow-same-origin');
        });
    });
});
