// The web view's local storage, or null where it cannot be reached (a sandboxed frame, tests
// without a page): every reader and writer of the interface's own keys treats null as empty.
export function localStore(): Storage | null {
    try {
        return typeof localStorage === 'undefined' ? null : localStorage;
    } catch {
        return null;
    }
}
