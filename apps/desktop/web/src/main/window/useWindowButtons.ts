// Where the window's own buttons sit over the page and the room they take, followed as the
// window's shell tells changes (GTK's decoration layout, the bar's size, the page's zoom).
import { useEffect, useState, type CSSProperties } from 'react';
import { api } from '../../api/api';
import { transport, type WindowButtons } from '../../transport';

export interface ButtonsRoom {
    side: WindowButtons;
    width: number;
    height: number;
}

function read(): ButtonsRoom {
    const t = transport();
    try {
        return { side: t.windowButtons(), ...t.windowButtonsRoom() };
    } catch {
        return { side: 'none', width: 0, height: 0 };
    }
}

// The side, and the bar's size as the style variables the layout reads (styles/base.css).
export function useWindowButtons(): ButtonsRoom & { style?: CSSProperties } {
    const [room, setRoom] = useState<ButtonsRoom>(read);
    useEffect(() => api.onWindowButtons(() => setRoom(read())), []);
    const style =
        room.width > 0 ? ({ '--traffic-space': `${room.width}px`, '--buttons-h': `${room.height}px` } as CSSProperties) : undefined;
    return { ...room, style };
}
