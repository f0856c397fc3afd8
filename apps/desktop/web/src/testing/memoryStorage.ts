// A Storage kept in a map, for tests that give a module its own storage rather than the page's.
export function memoryStorage(init: Record<string, string> = {}): Storage {
    const m = new Map(Object.entries(init));
    return {
        get length() {
            return m.size;
        },
        clear: () => m.clear(),
        getItem: (k) => m.get(k) ?? null,
        key: (i) => [...m.keys()][i] ?? null,
        removeItem: (k) => void m.delete(k),
        setItem: (k, v) => void m.set(k, String(v)),
    };
}
