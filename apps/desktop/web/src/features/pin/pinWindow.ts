// What the pin page asks of the application: its own window's picture, opacity, closing,
// moving and resizing. Outside the application (a browser tab, for working on the page) each
// answers as a stand-in.
import { api } from '../../api/api';
import type { PinInfo as PinRecord } from '../../api/contract.gen';
import { transport } from '../../transport';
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
