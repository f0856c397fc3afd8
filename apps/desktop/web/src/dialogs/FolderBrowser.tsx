// The folder view that serve mode's page-drawn choosers share: the starting places, the folder
// being shown with a way up, and its entries, read one folder at a time from the application.
import { useEffect, useState } from 'react';
import { formatDateTime } from '../common/format';
import { useT } from '../i18n';
import type { FolderEntry, FolderListing, FolderSource, Place } from '../transport';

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

interface Props {
    folders: FolderSource;
    // Where to start; the home place when none.
    start?: string;
    // Which entries are shown besides folders: none (folder choosers) or those `accept` keeps.
    accept: ((e: FolderEntry) => boolean) | null;
    selected: string | null;
    onSelect: (entry: FolderEntry | null) => void;
    // A file chosen with a double click or Enter.
    onChoose: (path: string) => void;
    onFolder: (listing: FolderListing) => void;
}

export function joinPath(dir: string, name: string): string {
    return dir.endsWith('/') ? dir + name : `${dir}/${name}`;
}

export function FolderBrowser({ folders, start, accept, selected, onSelect, onChoose, onFolder }: Props) {
    const t = useT();
    const [places, setPlaces] = useState<Place[]>([]);
    const [listing, setListing] = useState<FolderListing | null>(null);
    const [error, setError] = useState('');
    const [busy, setBusy] = useState(true);

    const open = (path: string) => {
        setBusy(true);
        setError('');
        folders.list(path).then(
            (l) => {
                setListing(l);
                setBusy(false);
                onSelect(null);
                onFolder(l);
            },
            (err) => {
                setBusy(false);
                setError(t('fd.failed', { err: String(err) }));
            },
        );
    };

    useEffect(() => {
        let alive = true;
        folders.places().then(
            (p) => {
                if (!alive) return;
                setPlaces(p);
                const first = start ?? p.find((x) => x.kind === 'home')?.path ?? p[0]?.path;
                if (first) open(first);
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

    const shown = (listing?.entries ?? []).filter(
        (e) => !e.name.startsWith('.') && (e.kind === 'folder' || (accept !== null && accept(e))),
    );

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
                <div className="fd-list" role="listbox" aria-busy={busy}>
                    <div className="fd-head">
                        <span>{t('fd.name')}</span>
                        <span>{t('fd.size')}</span>
                        <span>{t('fd.modified')}</span>
                    </div>
                    {error && <p className="fd-note fd-error">{error}</p>}
                    {!error && busy && <p className="fd-note">{t('fd.loading')}</p>}
                    {!error && !busy && listing && shown.length === 0 && <p className="fd-note">{t('fd.empty')}</p>}
                    {!busy &&
                        shown.map((e) => (
                            <div
                                key={e.name}
                                role="option"
                                aria-selected={selected === e.name}
                                className={`fd-entry fd-${e.kind}${selected === e.name ? ' on' : ''}`}
                                data-name={e.name}
                                onClick={() => onSelect(e)}
                                onDoubleClick={() => {
                                    if (!listing) return;
                                    const path = joinPath(listing.path, e.name);
                                    if (e.kind === 'folder') open(path);
                                    else onChoose(path);
                                }}
                            >
                                <span className="fd-name">
                                    {e.kind === 'folder' ? '📁 ' : ''}
                                    {e.name}
                                </span>
                                <span>{sizeText(e.size)}</span>
                                <span>{dateText(e.modified)}</span>
                            </div>
                        ))}
                </div>
            </div>
        </div>
    );
}
