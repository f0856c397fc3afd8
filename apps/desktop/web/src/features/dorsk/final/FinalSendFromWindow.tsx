// The send dialog as the window opens it: the client link comes from the album list with its
// access codes; a code that cannot be read is said once and the dialog goes on without a link.
import { useEffect, useState } from 'react';
import { api } from '../../../api/api';
import { useT } from '../../../i18n';
import { albumAccessCode } from '../workflow';
import { FinalSendDialog, isWebUrl, type ClientLink, type FinalAlbum } from './FinalSendDialog';

interface Props {
    album: FinalAlbum;
    onClose(): void;
    toast(text: string): void;
}

export function FinalSendFromWindow({ album, onClose, toast }: Props) {
    const t = useT();
    const [link, setLink] = useState<ClientLink | null | undefined>(undefined);
    useEffect(() => {
        let live = true;
        api.dorskAlbums(true).then(
            (list) => {
                if (!live) return;
                const code = albumAccessCode(list, album.albumId);
                const url = list.find((a) => a.id === album.albumId)?.url ?? null;
                if (code === 'unreadable') toast(t('dorsk.codeUnreadable'));
                setLink(code !== 'unreadable' && url !== null && url !== '' ? { url, code: code.code } : null);
            },
            () => live && setLink(null),
        );
        return () => {
            live = false;
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [album.albumId]);
    if (link === undefined) return null;
    return (
        <FinalSendDialog
            album={album}
            link={link}
            onClose={onClose}
            toast={toast}
            openUrl={(url) => isWebUrl(url) && void api.openUrl({ url }).catch(() => {})}
            revealPath={(path) => void api.revealPath({ path }).catch(() => {})}
        />
    );
}
