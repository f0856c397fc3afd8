// The albums sent to clients: the list (read once, and again when the albums change) and the
// panel of the chosen one. Access codes are asked for here, in the main window only.
import { useCallback, useEffect, useState } from 'react';
import { api } from '../../api/api';
import type { AlbumDto } from '../../api/contract.gen';
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { AlbumPanel, statusKey, type PanelActions } from './AlbumPanel';
import { dorskErrorText, type Album } from './dorskRules';
import type { MarkKind } from './UpdateResultDialog';
import './dorsk.css';

export interface AlbumsDialogProps {
    close(): void;
    toast(text: string): void;
    resumed(album: Album): void;
    update(album: Album): void;
    showMarked(album: Album, mark: MarkKind): void;
    openPreferences(tab: 'dorsk'): void;
}

export function useAlbumList() {
    const [albums, setAlbums] = useState<AlbumDto[] | null>(null);
    const [error, setError] = useState<string | null>(null);
    const read = useCallback(() => {
        api.dorskAlbums(true).then(
            (list) => {
                setAlbums(list);
                setError(null);
            },
            (err: unknown) => setError(dorskErrorText(err)),
        );
    }, []);
    useEffect(() => {
        read();
        return api.onDorskAlbumsChanged(read);
    }, [read]);
    return { albums, error, read };
}

export function AlbumsDialog(props: AlbumsDialogProps) {
    const t = useT();
    const { albums, error, read } = useAlbumList();
    const [chosen, setChosen] = useState<number | null>(null);
    const shown = (albums ?? []).filter((a) => a.status !== 'deleted').sort((a, b) => b.createdMs - a.createdMs);
    const album = shown.find((a) => a.id === chosen) ?? shown[0] ?? null;
    const actions: PanelActions = { ...props, changed: read };
    return (
        <Modal title={t('dorsk.albums')} onClose={props.close} width={820}>
            {error !== null && <p className="dorsk-error">{error}</p>}
            {albums !== null && shown.length === 0 && <p className="dorsk-muted">{t('dorsk.albumsNone')}</p>}
            {shown.length > 0 && (
                <div className="dorsk-albums">
                    <nav className="dorsk-album-list">
                        {shown.map((a) => (
                            <button key={a.id} type="button" aria-current={a.id === album?.id} onClick={() => setChosen(a.id)}>
                                <span className="dorsk-album-title">{a.title}</span>
                                <span className="dorsk-muted dorsk-album-status"> · {t(statusKey(a))}</span>
                            </button>
                        ))}
                    </nav>
                    {album !== null && <AlbumPanel album={album} actions={actions} />}
                </div>
            )}
            <div className="dorsk-buttons">
                <button type="button" className="btn primary" onClick={props.close}>
                    {t('fb.close')}
                </button>
            </div>
        </Modal>
    );
}
