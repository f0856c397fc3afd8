// The folder view that serve mode's page-drawn choosers share: the starting places, the folder
// being shown with a way up, a field for a typed or pasted path, and its entries, read one folder
// at a time from the application.
import { useEffect, useRef, useState } from 'react';
import { isRefusal, refusalCode, REFUSAL } from '../api/refusals';
import { formatDateTime } from '../common/format';
import { localStore } from '../common/storage';
import { useT, type Values } from '../i18n';
import type { FolderEntry, FolderListing, FolderSource, Place } from '../transport';
import { Glyph } from '../common/Glyph';

const PLACE_KEYS: Record<string, string> = {
    home: 'fd.home',
    desktop: 'fd.desktop',
    documents: 'fd.documents',
    downloads: 'fd.downloads',
    music: 'fd.music',
    pictures: 'fd.pictures',
    videos: 'fd.videos',
};

export function placeName(t: (k: string) => string, p: Place): string {
    if (p.kind === 'mount') return p.path === '/' ? t('fd.computer') : p.name;
    return PLACE_KEYS[p.kind] ? t(PLACE_KEYS[p.kind]) : p.name;
}

function sizeText(bytes: number | undefined): string {
    if (bytes === undefined) return '';
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let v = bytes;
    let u = 0;
    while (v >= 1024 && u < units.length - 1) {
        v /= 1024;
        u++;
    }
    return `${u === 0 ? v : v.toFixed(1)} ${units[u]}`;
}

function dateText(ms: number | undefined): string {
    return ms === undefined ? '' : formatDateTime(ms);
}

type T = (k: string, values?: Values) => string;

// The application's refusals of a folder, in words; any other failure with the system's text.
export function listingError(t: T, err: unknown, path: string): string {
    switch (refusalCode(err)) {
        case REFUSAL.notAFolder:
            return t('fd.notAFolder', { path });
        case REFUSAL.noSuchFolder:
            return t('fd.noSuchFolder', { path });
        case REFUSAL.notReadable:
            return t('fd.notReadable', { path });
        case REFUSAL.notAbsolute:
            return t('fd.notAbsolute');
        default:
            return t('fd.failed', { err: String(err) });
    }
}

// A typed path with "~" for the home folder.
export function typedPath(text: string, home: string | undefined): string {
    const p = text.trim();
    if (home && (p === '~' || p.startsWith('~/'))) return joinPath(home, p.slice(2));
    return p;
}

// The folder a chooser last answered with: the next chooser opens there.
const LAST_FOLDER_KEY = 'zelvik-kesta.chooser.lastFolder';

export function lastFolder(): string | undefined {
    return localStore()?.getItem(LAST_FOLDER_KEY) ?? undefined;
}

export function rememberFolder(path: string): void {
    try {
        localStore()?.setItem(LAST_FOLDER_KEY, path);
    } catch {
        // A full or closed store only loses the memory.
    }
}

export function parentOf(path: string): string {
    const cut = path.lastIndexOf('/');
    return cut > 0 ? path.slice(0, cut) : '/';
}

interface Props {
    folders: FolderSource;
    // Where to start (the dialog's own path); else the folder last chosen; else the home place.
    start?: string;
    // Which files may be picked; null for folder choosers. Every other file is shown dimmed.
    accept: ((e: FolderEntry) => boolean) | null;
    selected: string | null;
    onSelect: (entry: FolderEntry | null) => void;
    // A file chosen with a double click or Enter.
    onChoose: (path: string) => void;
    onFolder: (listing: FolderListing) => void;
    // A typed path that names a file: true when the dialog took it as its answer.
    onTypedFile?: (path: string) => boolean;
    // The typed-path field takes the focus when the chooser opens.
    focusPath?: boolean;
}

export function joinPath(dir: string, name: string): string {
    return dir.endsWith('/') ? dir + name : `${dir}/${name}`;
}

export function FolderBrowser({ folders, start, accept, selected, onSelect, onChoose, onFolder, onTypedFile, focusPath }: Props) {
    const t = useT();
    const [places, setPlaces] = useState<Place[]>([]);
    const [listing, setListing] = useState<FolderListing | null>(null);
    const [error, setError] = useState('');
    const [busy, setBusy] = useState(true);
    const [typed, setTyped] = useState('');
    const [typedError, setTypedError] = useState('');
    const home = places.find((x) => x.kind === 'home')?.path;
    // Listings are numbered as they are asked for, and an answer older than the one shown is dropped:
    // a late answer for the folder the chooser opens on must not replace one the user has gone to
    // since (a typed path that is refused replaces nothing).
    const asked = useRef(0);
    const shown = useRef(0);
    const newer = (ask: number) => ask > shown.current;

    const show = (l: FolderListing, ask: number) => {
        shown.current = ask;
        setListing(l);
        setBusy(false);
        setError('');
        onSelect(null);
        onFolder(l);
    };

    const open = (path: string, fallback?: string, ask = ++asked.current) => {
        if (newer(ask)) {
            setBusy(true);
            setError('');
            setTypedError('');
        }
        folders.list(path).then(
            (l) => newer(ask) && show(l, ask),
            (err) => {
                if (!newer(ask)) return;
                if (fallback) return open(fallback);
                setBusy(false);
                setError(listingError(t, err, path));
            },
        );
    };

    // The listing stays as it is while a typed path is refused.
    const go = () => {
        const path = typedPath(typed, home);
        if (path === '') return;
        if (!path.startsWith('/')) return setTypedError(t('fd.notAbsolute'));
        const ask = ++asked.current;
        folders.list(path).then(
            (l) => {
                if (!newer(ask)) return;
                setTyped('');
                setTypedError('');
                show(l, ask);
            },
            (err) => {
                if (isRefusal(err, REFUSAL.notAFolder) && onTypedFile?.(path)) return;
                setTypedError(listingError(t, err, path));
            },
        );
    };

    useEffect(() => {
        let alive = true;
        // The folder the chooser opens on is asked for first, whenever the places answer.
        const first = ++asked.current;
        folders.places().then(
            (p) => {
                if (!alive) return;
                setPlaces(p);
                const homePlace = p.find((x) => x.kind === 'home')?.path ?? p[0]?.path;
                const remembered = start === undefined ? lastFolder() : undefined;
                const folder = start ?? remembered ?? homePlace;
                // A remembered folder that has gone opens home instead.
                if (folder) open(folder, remembered && homePlace !== remembered ? homePlace : undefined, first);
                else setBusy(false);
            },
            (err) => {
                if (!alive) return;
                setBusy(false);
                setError(t('fd.failed', { err: String(err) }));
            },
        );
        return () => {
            alive = false;
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);

    const visible = (listing?.entries ?? []).filter((e) => !e.name.startsWith('.'));
    const pickable = (e: FolderEntry) => e.kind === 'folder' || (accept !== null && accept(e));

    return (
        <div className="fd-body">
            <nav className="fd-places" aria-label={t('fd.places')}>
                {places.map((p) => (
                    <button
                        type="button"
                        key={p.path}
                        className={listing?.path === p.path ? 'fd-place on' : 'fd-place'}
                        data-path={p.path}
                        onClick={() => open(p.path)}
                    >
                        {placeName(t, p)}
                    </button>
                ))}
            </nav>
            <div className="fd-main">
                <div className="fd-bar">
                    <button
                        type="button"
                        className="fd-up"
                        title={t('fd.up')}
                        aria-label={t('fd.up')}
                        disabled={!listing?.parent}
                        onClick={() => listing?.parent && open(listing.parent)}
                    >
                        ↑
                    </button>
                    <span className="fd-path" title={listing?.path}>
                        {listing?.path ?? ''}
                    </span>
                </div>
                <div className="fd-go">
                    <input
                        className="fd-go-field"
                        value={typed}
                        placeholder={t('fd.typePath')}
                        aria-label={t('fd.typePath')}
                        aria-invalid={typedError !== '' || undefined}
                        spellCheck={false}
                        autoComplete="off"
                        autoFocus={focusPath}
                        onChange={(e) => {
                            setTyped(e.target.value);
                            setTypedError('');
                        }}
                        onKeyDown={(e) => {
                            // Enter goes to the typed path; with nothing typed it answers the dialog.
                            if (e.key !== 'Enter' || typed.trim() === '') return;
                            e.preventDefault();
                            go();
                        }}
                    />
                    <button type="button" className="fd-go-btn" disabled={typed.trim() === ''} onClick={go}>
                        {t('fd.go')}
                    </button>
                </div>
                {typedError && (
                    <p className="fd-note fd-error fd-go-error" role="alert">
                        {typedError}
                    </p>
                )}
                <div className="fd-list" role="listbox" aria-busy={busy}>
                    <div className="fd-head">
                        <span>{t('fd.name')}</span>
                        <span>{t('fd.size')}</span>
                        <span>{t('fd.modified')}</span>
                    </div>
                    {error && <p className="fd-note fd-error">{error}</p>}
                    {!error && busy && <p className="fd-note">{t('fd.loading')}</p>}
                    {!error && !busy && listing && visible.length === 0 && <p className="fd-note">{t('fd.empty')}</p>}
                    {!busy &&
                        visible.map((e) => {
                            const can = pickable(e);
                            return (
                                <div
                                    key={e.name}
                                    role="option"
                                    aria-selected={selected === e.name}
                                    aria-disabled={can ? undefined : true}
                                    className={`fd-entry fd-${e.kind}${selected === e.name ? ' on' : ''}${can ? '' : ' fd-dim'}`}
                                    data-name={e.name}
                                    onClick={() => can && onSelect(e)}
                                    onDoubleClick={() => {
                                        if (!listing || !can) return;
                                        const path = joinPath(listing.path, e.name);
                                        if (e.kind === 'folder') open(path);
                                        else onChoose(path);
                                    }}
                                >
                                    <span className="fd-name">
                                        {e.kind === 'folder' ? <Glyph name="folder" className="fd-folder" /> : null}
                                        {e.name}
                                    </span>
                                    <span>{sizeText(e.size)}</span>
                                    <span>{dateText(e.modified)}</span>
                                </div>
                            );
                        })}
                </div>
            </div>
        </div>
    );
}
