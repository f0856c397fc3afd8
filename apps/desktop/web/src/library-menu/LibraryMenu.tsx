// The library menu under the library button: search, the registered libraries (switch, delete),
// creating a library, the switch dialog, emptying the cache, merging and the preferences.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { api } from '../api/api';
import { errorText } from '../common/errors';
import { fold } from '../common/fold';
import { useFitInWindow } from '../common/placement';
import { useT } from '../i18n';
import { LibraryIcon } from './AppLogo';
import { cacheEmptiedText, storeCacheEmptied } from './cache';
import { libraryList, type LibraryInfo } from './currentLibrary';
import type { LibraryHost } from './host';

export interface LibraryMenuProps {
    host: LibraryHost;
    close(): void;
    // Asks to delete a library that is not the current one (the confirmation follows).
    askDelete(lib: LibraryInfo): void;
    openSwitchDialog(): void;
    // Where the menu's top-left corner goes (under the button).
    at?: { left: number; top: number };
}

// Rows whose folded name holds the folded, trimmed search text.
export function matchLibraries(libs: readonly LibraryInfo[], search: string): LibraryInfo[] {
    const needle = fold(search.trim());
    return needle === '' ? [...libs] : libs.filter((l) => fold(l.name).includes(needle));
}

export function LibraryMenu({ host, close, askDelete, openSwitchDialog, at }: LibraryMenuProps) {
    const t = useT();
    const [libs, setLibs] = useState<LibraryInfo[] | null>(null);
    const [listErr, setListErr] = useState<string | null>(null);
    const [search, setSearch] = useState('');
    const [creating, setCreating] = useState(false);
    const [newName, setNewName] = useState('');
    const [createErr, setCreateErr] = useState<string | null>(null);
    const [emptying, setEmptying] = useState(false);
    const box = useRef<HTMLDivElement>(null);
    useFitInWindow(box);
    const live = useRef(true);
    const latest = useRef({ close, creating });
    latest.current = { close, creating };

    const load = () =>
        api.listLibraries().then(
            (answer: unknown) => {
                if (!live.current) return;
                setLibs(libraryList(answer));
                setListErr(null);
            },
            (err: unknown) => live.current && setListErr(t('libmenu.listErr', { err: errorText(err) })),
        );

    useEffect(() => {
        live.current = true;
        void load();
        // A press outside closes the menu; the button's own press is its toggle. Escape leaves
        // the name field first.
        const onPress = (e: MouseEvent) => {
            const target = e.target as Element | null;
            if (box.current?.contains(target) || target?.closest?.('.lib-btn')) return;
            latest.current.close();
        };
        const onKey = (e: KeyboardEvent) => {
            if (e.key !== 'Escape') return;
            e.stopImmediatePropagation();
            if (latest.current.creating) setCreating(false);
            else latest.current.close();
        };
        document.addEventListener('mousedown', onPress, true);
        document.addEventListener('keydown', onKey, true);
        return () => {
            live.current = false;
            document.removeEventListener('mousedown', onPress, true);
            document.removeEventListener('keydown', onKey, true);
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);

    const pick = (lib: LibraryInfo) => {
        close();
        if (lib.current) return;
        api.switchLibrary({ path: lib.path }).catch((err: unknown) => host.toast(t('libmenu.switchErr', { err: errorText(err) })));
    };

    const remove = (lib: LibraryInfo) => {
        close();
        askDelete(lib);
    };

    // A failed creation names the library; a failed switch after it does not, since the library
    // now exists: it appears in the list read again.
    const create = async () => {
        const name = newName.trim();
        if (name === '') return;
        let made: { path?: unknown } | null;
        try {
            made = await api.createLibrary({ name });
        } catch (err) {
            const text = t('libmenu.createErr', { name, err: errorText(err) });
            if (live.current) setCreateErr(text);
            host.toast(text);
            return;
        }
        try {
            await api.switchLibrary({ path: typeof made?.path === 'string' ? made.path : '' });
        } catch (err) {
            const text = t('libmenu.switchErr', { err: errorText(err) });
            if (live.current) {
                setCreateErr(text);
                void load();
            }
            host.toast(text);
            return;
        }
        close();
    };

    const emptyCache = async () => {
        setEmptying(true);
        try {
            const answer = await api.emptyCache();
            storeCacheEmptied(cacheEmptiedText(answer));
            (host.reload ?? (() => window.location.reload()))();
        } catch (err) {
            if (live.current) setEmptying(false);
            host.toast(t('libmenu.cacheErr', { err: errorText(err) }));
        }
    };

    const onKeyDown = (e: ReactKeyboardEvent) => {
        // The window's shortcuts never see keys typed here.
        e.stopPropagation();
        if (creating && e.key === 'Enter' && (e.target as HTMLElement).classList.contains('lib-new-name')) {
            e.preventDefault();
            void create();
        }
    };

    const shown = libs === null ? [] : matchLibraries(libs, search);
    return (
        <div ref={box} className="lib-menu popover" role="menu" style={at} onKeyDown={onKeyDown}>
            <input
                className="lib-search"
                type="search"
                placeholder={t('ctx.search')}
                value={search}
                autoFocus={!creating}
                onChange={(e) => setSearch(e.target.value)}
            />
            {listErr !== null && <div className="lib-err">{listErr}</div>}
            <LibraryRows t={t} libs={libs} shown={shown} pick={pick} remove={remove} />
            <div className="lib-sep" role="separator" />
            {creating ? (
                <div className="lib-create">
                    <input
                        className="lib-new-name"
                        placeholder={t('libmenu.name')}
                        value={newName}
                        autoFocus
                        onChange={(e) => setNewName(e.target.value)}
                    />
                    {createErr !== null && <div className="lib-err">{createErr}</div>}
                </div>
            ) : (
                <button type="button" role="menuitem" className="lib-item lib-create-btn" onClick={() => setCreating(true)}>
                    {t('libmenu.create')}
                </button>
            )}
            <button
                type="button"
                role="menuitem"
                className="lib-item lib-switch"
                onClick={() => {
                    close();
                    openSwitchDialog();
                }}
            >
                {t('libmenu.switch')}
            </button>
            <button
                type="button"
                role="menuitem"
                className="lib-item lib-empty-cache"
                title={t('libmenu.emptyCacheHint')}
                disabled={emptying}
                onClick={() => void emptyCache()}
            >
                {emptying ? t('libmenu.emptying') : t('libmenu.emptyCache')}
            </button>
            <button
                type="button"
                role="menuitem"
                className="lib-item lib-merge"
                onClick={() => {
                    close();
                    host.ops.openMerge();
                }}
            >
                {t('libmenu.merge')}
            </button>
            <button
                type="button"
                role="menuitem"
                className="lib-item lib-prefs"
                onClick={() => {
                    close();
                    host.ops.openPreferences();
                }}
            >
                <GearIcon />
                {t('libmenu.prefs')}
            </button>
        </div>
    );
}

// The registered libraries that match the search: a click switches, the cross or a right click
// asks to delete one that is not the current library.
function LibraryRows({ t, libs, shown, pick, remove }: {
    t: ReturnType<typeof useT>;
    libs: LibraryInfo[] | null;
    shown: LibraryInfo[];
    pick(lib: LibraryInfo): void;
    remove(lib: LibraryInfo): void;
}) {
    return (
        <div className="lib-rows">
            {shown.map((lib) => (
                <div
                    key={lib.path}
                    role="menuitem"
                    className={`lib-row${lib.current ? ' current' : ''}`}
                    title={lib.path}
                    onClick={() => pick(lib)}
                    onContextMenu={(e) => {
                        e.preventDefault();
                        if (!lib.current) remove(lib);
                    }}
                >
                    <span className="lib-check">{lib.current ? '✓' : ''}</span>
                    <LibraryIcon icon={lib.icon} />
                    <span className="lib-name">{lib.name}</span>
                    {!lib.current && (
                        <button
                            type="button"
                            className="lib-del"
                            title={t('libmenu.delete')}
                            aria-label={t('libmenu.delete')}
                            onClick={(e) => {
                                e.stopPropagation();
                                remove(lib);
                            }}
                        >
                            ×
                        </button>
                    )}
                </div>
            ))}
            {libs !== null && libs.length > 0 && shown.length === 0 && <div className="lib-none">{t('libmenu.noResult')}</div>}
        </div>
    );
}

function GearIcon() {
    return (
        <svg className="lib-gear" width="13" height="13" viewBox="0 0 16 16" aria-hidden="true">
            <path
                fill="currentColor"
                d="M6.9 1h2.2l.4 2 1.3.6 1.7-1.1 1.6 1.6-1.1 1.7.6 1.3 2 .4v2.2l-2 .4-.6 1.3 1.1 1.7-1.6 1.6-1.7-1.1-1.3.6-.4 2H6.9l-.4-2-1.3-.6-1.7 1.1-1.6-1.6 1.1-1.7-.6-1.3-2-.4V6.9l2-.4.6-1.3-1.1-1.7 1.6-1.6 1.7 1.1 1.3-.6ZM8 5.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5Z"
            />
        </svg>
    );
}
