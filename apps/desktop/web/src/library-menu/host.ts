// What the library button takes from the main window: one object, so the sidebar header can
// place it without knowing the window's insides.
export interface LibraryHost {
    // The library the window holds (its name is the button's label); a change re-reads the
    // current library's record.
    library: { name: string; key: string };
    // The window's short messages (they also reach the notification centre).
    toast(text: string, action?: { label: string; run: () => void }): void;
    // The window's operations: deleting a library (with its messages), the merge dialog and the
    // preferences dialog.
    ops: {
        deleteLibrary(lib: { path: string; name: string }): Promise<void>;
        openMerge(): void;
        openPreferences(): void;
    };
    // Goes up each time the library menu is asked for by its shortcut; the menu opens then.
    openRequest?: number;
    // The page reload after the cache was emptied; the page's own by default.
    reload?(): void;
}
