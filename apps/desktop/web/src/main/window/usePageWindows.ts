// The windows serve mode's page draws: those open when the page loads (after a reload too), then
// each change the application tells ("page-window"). A window the page does not know yet is
// asked for whatever the change, so that one that opened before the page did is drawn all the same.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { transport, type DrawnWindow } from '../../transport';

export interface ShownWindow extends DrawnWindow {
    // Its place among the page's windows; larger is in front.
    z: number;
}

let topZ = 1;

export function usePageWindows(): { windows: readonly ShownWindow[]; raise: (label: string) => void } {
    const [windows, setWindows] = useState<readonly ShownWindow[]>([]);
    const known = useRef(new Set<string>());
    known.current = new Set(windows.map((w) => w.label));

    useEffect(() => {
        const tr = transport();
        if (!tr.pageWindows || !tr.pageWindow) return;
        let alive = true;
        const draw = (w: DrawnWindow) =>
            setWindows((list) =>
                list.some((x) => x.label === w.label)
                    ? list.map((x) => (x.label === w.label ? { ...w, z: x.z } : x))
                    : [...list, { ...w, z: ++topZ }],
            );
        const edit = (label: string, fn: (w: ShownWindow) => ShownWindow | null) =>
            setWindows((list) => list.flatMap((w) => (w.label === label ? (fn(w) ?? []) : [w])));
        const fetchOne = (label: string) =>
            void tr.pageWindow!(label).then(
                (w) => alive && w && draw(w),
                () => {},
            );
        // Labels a change has come for since the page loaded: the list asked for at load is older.
        const told = new Set<string>();
        // The op is "open", "show", "hide", "focus", "close" or "title".
        const stop = api.onPageWindow((e) => {
            told.add(e.label);
            if (e.op === 'close') return edit(e.label, () => null);
            if (!known.current.has(e.label) || e.op === 'open') return fetchOne(e.label);
            if (e.op === 'show') edit(e.label, (w) => ({ ...w, visible: true, z: ++topZ }));
            else if (e.op === 'hide') edit(e.label, (w) => ({ ...w, visible: false }));
            else if (e.op === 'title') edit(e.label, (w) => ({ ...w, title: e.title ?? w.title }));
            else edit(e.label, (w) => ({ ...w, z: ++topZ }));
        });
        tr.pageWindows().then(
            (list) => alive && list.filter((w) => !told.has(w.label)).forEach(draw),
            () => {},
        );
        return () => {
            alive = false;
            stop();
        };
    }, []);

    const raise = (label: string) =>
        setWindows((list) => {
            const w = list.find((x) => x.label === label);
            if (!w || w.z === topZ) return list;
            const z = ++topZ;
            return list.map((x) => (x.label === label ? { ...x, z } : x));
        });
    return { windows, raise };
}
