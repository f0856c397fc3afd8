// The signals the controls raise for the inspector's fields (rename, tags) and for the sidebar
// (library menu, new folder). A signal is a counter, so the same request twice is seen twice.
import { useCallback, useRef, useState } from 'react';

// How long a raised rename or tag signal waits for the inspector's field to take it.
export const SIGNAL_WAIT_MS = 2000;

export function useInspectorSignals() {
    const [signals, setSignals] = useState({ rename: 0, tags: 0, filter: { key: '', n: 0 }, sidebar: { what: '', n: 0 } });
    const signal = (what: 'rename' | 'tags') => {
        raisedAt.current[what] = Date.now();
        setSignals((s) => ({ ...s, [what]: s[what] + 1 }));
    };
    // A signal is taken once, by the field that acts on it; one nobody took within SIGNAL_WAIT_MS
    // (the item's details never came) focuses nothing later.
    const taken = useRef({ rename: 0, tags: 0 });
    const raisedAt = useRef({ rename: 0, tags: 0 });
    const takeSignal = useCallback((what: 'rename' | 'tags', n: number) => {
        if (n <= taken.current[what] || Date.now() - raisedAt.current[what] > SIGNAL_WAIT_MS) return false;
        taken.current[what] = n;
        return true;
    }, []);
    const sidebarRequest = (what: 'libraryMenu' | 'newFolder') => setSignals((x) => ({ ...x, sidebar: { what, n: x.sidebar.n + 1 } }));
    return { signals, signal, takeSignal, sidebarRequest };
}

export type InspectorSignals = ReturnType<typeof useInspectorSignals>;
