// What the pin page asks of the application: its own window's picture, opacity, closing,
// moving and resizing. Outside the application (a browser tab, for working on the page) each
// answers as a stand-in.
import { api } from '../../api/api';
import { callAs } from '../../api/shell';
import type { PinInfo as PinRecord } from '../../api/contract.gen';
import { transport, type Transport } from '../../transport';
import { NOT_IN_APP } from '../../platform/itemActions';

export interface PinInfo extends PinRecord {
    // The picture on the "pin" scheme, served to this window only.
    src: string;
}

function inShell(): boolean {
    return transport().inShell;
}

export function isPinWindow(): boolean {
    if (!inShell()) return new URLSearchParams(window.location.search).has('pin');
    try {
        return transport().windowLabel().startsWith('pin-');
    } catch {
        return false;
    }
}

export async function pinInfo(): Promise<PinInfo> {
    if (!inShell()) throw NOT_IN_APP;
    const info = await api.pinInfo({});
    return { ...info, src: transport().schemeUrl('pin', 'img') };
}

// False when the window did not take it: the page then draws itself at that opacity.
export async function setOpacity(fraction: number): Promise<boolean> {
    if (!inShell()) return false;
    return api.pinSetOpacity({ value: fraction });
}

export function close(): void {
    if (!inShell()) {
        window.close();
        return;
    }
    transport()
        .windowOp('close')
        .catch(() => {});
}

export function startDragging(): void {
    if (!inShell()) return;
    transport()
        .windowOp('start_dragging')
        .catch(() => {});
}

export function setSize(width: number, height: number): void {
    if (!inShell()) {
        window.resizeTo(width, height);
        return;
    }
    transport()
        .windowOp('set_size', { width, height })
        .catch(() => {});
}

// Where the pin page runs: its own window (the functions above), or a window serve mode's page
// draws over itself, which moves and sizes the panel and speaks to the application with the pin
// window's own session.
export interface PinHost {
    info(): Promise<PinInfo>;
    setOpacity(fraction: number): Promise<boolean>;
    close(): void;
    // From a press that is moving: the window follows the pointer from `at` on.
    startDragging(at: { clientX: number; clientY: number }): void;
    setSize(width: number, height: number): void;
    // The window's inner size.
    size(): { w: number; h: number };
    // True when the page shares its document with others: it leaves the document's title, class
    // and keys alone and listens on its own element.
    embedded: boolean;
}

export const windowPinHost: PinHost = {
    info: pinInfo,
    setOpacity,
    close,
    startDragging: () => startDragging(),
    setSize,
    size: () => ({ w: window.innerWidth, h: window.innerHeight }),
    embedded: false,
};

// What the panel of a pin window offers its page.
export interface PanelControls {
    startMove(at: { clientX: number; clientY: number }): void;
    resize(width: number, height: number): void;
    size(): { w: number; h: number };
}

export function panelPinHost(t: Transport, panel: PanelControls): PinHost {
    return {
        info: async () => ({ ...(await callAs(t, 'pin_info')), src: t.schemeUrl('pin', 'img') }),
        setOpacity: (fraction) => callAs(t, 'pin_set_opacity', { value: fraction }),
        close: () => void t.windowOp('close').catch(() => {}),
        startDragging: (at) => panel.startMove(at),
        setSize: (w, h) => panel.resize(w, h),
        size: () => panel.size(),
        embedded: true,
    };
}
