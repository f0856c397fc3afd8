// The client-review page: the albums sent to clients, newest first, with the ones whose client
// sent something new marked, their source place and link, and the album panel of the one opened.
import { useState } from 'react';
import type { AlbumDto } from '../api/contract.gen';
import { formatCount } from '../common/format';
import { useT } from '../i18n';
import type { Location } from '../model/locations';
import { AlbumPanel, statusKey, type PanelActions } from './AlbumPanel';
import { resolveSource, type Album, type RoundEntry, type SourceLists } from './dorskRules';
import './dorsk.css';

export interface ClientReviewPageProps {
    albums: readonly Album[];
    pending: readonly RoundEntry[];
    updating: boolean;
    search: string;
    // Raised when the finished-photo news changes.
    finalTick?: number;
    lists: SourceLists;
    openLocation(loc: Location): void;
    openLink(url: string): void;
    actions: PanelActions;
}

export function shownAlbums(albums: readonly Album[], search: string): Album[] {
    const needle = search.trim().toLowerCase();
    return albums
        .filter((a) => a.status !== 'deleted' && (needle === '' || (a.title ?? '').toLowerCase().includes(needle)))
        .sort((a, b) => (b.createdMs ?? 0) - (a.createdMs ?? 0));
}

export function ClientReviewPage(props: ClientReviewPageProps) {
    const t = useT();
    const [open, setOpen] = useState<number | null>(null);
    const albums = shownAlbums(props.albums, props.search);
    return (
        <div className="page dorsk-page" data-region="client-review" data-final-tick={props.finalTick}>
            <h2>{t('zv.manageAlbums')}</h2>
            {albums.length === 0 && <p className="dorsk-muted">{props.albums.length === 0 ? t('dorsk.albumsNone') : t('zv.noMatch')}</p>}
            {albums.map((a) => {
                const pending = props.pending.some((e) => e.albumId === a.id);
                const place = resolveSource(a, props.lists);
                const dto = a as unknown as AlbumDto;
                return (
                    <article key={a.id} className="dorsk-page-album" data-album={a.id}>
                        <div className="dorsk-row">
                            <button type="button" className="dorsk-page-title" onClick={() => setOpen(open === a.id ? null : a.id)}>
                                <strong>{a.title}</strong>
                            </button>
                            <span className="dorsk-muted">
                                {t(statusKey(dto))} · {t('zv.photos', { n: formatCount(a.photoCount ?? 0) })}
                            </span>
                            {pending && (
                                <span className="dorsk-new-badge" title={t('dorsk.newBadge')}>
                                    ●
                                </span>
                            )}
                            <button type="button" className="btn dorsk-page-update" disabled={props.updating} title={pending ? t('dorsk.newBadge') : t('dorsk.updateHint')} onClick={() => props.actions.update(a)}>
                                {t('dorsk.update')}
                            </button>
                            {place.kind === 'location' ? (
                                <button type="button" className="btn dorsk-open-source" onClick={() => props.openLocation(place.location)}>
                                    {t('zv.openSource', { name: a.settings?.source?.name ?? '' })}
                                </button>
                            ) : (
                                <span className="dorsk-muted dorsk-source-state">{t(place.kind === 'gone' ? 'zv.sourceGone' : 'zv.sourceNone')}</span>
                            )}
                            {typeof a.url === 'string' && a.url !== '' && (
                                <button type="button" className="btn dorsk-open-link" onClick={() => props.openLink(a.url as string)}>
                                    {t('zv.openLink')}
                                </button>
                            )}
                        </div>
                        {open === a.id && <AlbumPanel album={dto} actions={props.actions} withCodes={false} />}
                    </article>
                );
            })}
        </div>
    );
}
