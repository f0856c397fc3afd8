// The navigation state of the main window: history, random seed and the library identity that
// a library switch replaces.
import { useCallback, useRef, useState } from 'react';
import { locationKey, type Location } from './locations';
import { INITIAL_HISTORY, currentLocation, moveInHistory, newSeed, pushLocation, type History } from './navigation';

export interface NavigationDeps {
    // The navigation reset (search, filter, viewer, selection), run on every move.
    onReset(): void;
    // The undo history cleared on a library switch.
    clearUndo(): void;
    random?: () => number;
}

export function useNavigation(deps: NavigationDeps) {
    const [history, setHistory] = useState<History>(INITIAL_HISTORY);
    const [seed, setSeed] = useState(1);
    const [library, setLibrary] = useState({ name: 'Zelvik', key: '' });
    const [resetCounter, setResetCounter] = useState(0);
    const latest = useRef(deps);
    latest.current = deps;

    const navigate = useCallback((target: Location) => {
        if (target.kind === 'system' && target.key === 'random') setSeed(newSeed(latest.current.random));
        setHistory((h) => pushLocation(h, target));
        latest.current.onReset();
    }, []);

    const go = useCallback((delta: number) => {
        setHistory((h) => moveInHistory(h, delta));
        latest.current.onReset();
    }, []);

    const switchLibrary = useCallback((key: string, name: string) => {
        latest.current.clearUndo();
        setLibrary({ key, name });
        setResetCounter((n) => n + 1);
        setHistory(INITIAL_HISTORY);
        latest.current.onReset();
    }, []);

    const location = currentLocation(history);
    return {
        history,
        location,
        locationKey: locationKey(location),
        seed,
        library,
        setLibrary,
        resetCounter,
        navigate,
        go,
        switchLibrary,
    };
}
