// The Dorsk views the window lays over its regions: the album dialog and the albums dialog from
// either dialog slot, and the results of an upload and of an update that the Dorsk state holds.
import { api } from '../../api/api';
import {
    type Album,
    AlbumDialog,
    AlbumsDialog,
    type AlbumSource,
    ClientReviewPage,
    dorskErrorText,
    GuidesDialog,
    type MarkKind,
    type PanelActions,
    readAlbumItems,
    resolveSource,
    type SourceLists,
    UpdateResultDialog,
    UploadResultDialog,
} from '../../features/dorsk';
import { showClientMarked } from '../../filter/entry';
import type { Watermark } from '../../api/contract.gen';
import type { Preferences } from '../../prefs/preferences';
import type { WindowParts } from './parts';

export function sourceLists(w: WindowParts): SourceLists {
    const { sidebar } = w;
    return {
        folders: sidebar.folders,
        vfolders: sidebar.vfolders,
        smartFolders: sidebar.smartFolders,
        tags: sidebar.tagInfos.map((x) => (x as { name?: unknown }).name).filter((n): n is string => typeof n === 'string'),
    };
}

// The studio's watermark for web copies: the preset the export form uses, else the first one.
export function studioWatermark(prefs: Pick<Preferences, 'watermarks' | 'exportForm'>): Watermark | null {
    const presets = Array.isArray(prefs.watermarks) ? prefs.watermarks : [];
    const p = presets.find((w) => w.id === prefs.exportForm?.watermark) ?? presets[0];
    if (!p) return null;
    return { text: p.text || null, image: p.image, pos: p.pos as Watermark['pos'], opacity: p.opacity, scale: p.scale, margin: p.margin, color: [...p.color] };
}

// The album's marked pictures in the gallery: its source place (or All) filtered to what the
// client marked, with the album's pictures revealed.
export function useShowMarked(w: WindowParts) {
    return async (album: Album, mark: MarkKind) => {
        try {
            const items = await readAlbumItems(album.id);
            const place = resolveSource(album, sourceLists(w));
            showClientMarked({ navigate: w.browsing.nav.navigate, filter: w.browsing.filter }, place.kind === 'location' ? place.location : null, mark);
            w.browsing.sel.requestReveal(items.map((i) => i.id));
        } catch (err) {
            w.toasts.show(dorskErrorText(err));
        }
    };
}

// What the album panels of the window ask of it.
export function panelActions(w: WindowParts, showMarked: ReturnType<typeof useShowMarked>, close: () => void = () => {}): PanelActions {
    const { dorsk, organise, toasts } = w;
    return {
        toast: (text) => toasts.show(text),
        resumed: (a) => dorsk.started(a.photoCount ?? 0),
        update: (a) => void dorsk.manualUpdate(a),
        showMarked: (a, mark) => {
            close();
            void showMarked(a, mark);
        },
        openPreferences: (tab) => {
            close();
            organise.openPreferences(tab);
        },
        changed: dorsk.onAlbumsChanged,
    };
}

// The client-review page of the "dorsking" location.
export function ClientReviewRegion({ w }: { w: WindowParts }) {
    const showMarked = useShowMarked(w);
    const { dorsk, organise } = w;
    return (
        <ClientReviewPage
            albums={dorsk.albums}
            pending={dorsk.pending}
            updating={dorsk.updating}
            search={w.browsing.typed}
            finalTick={dorsk.finalTick}
            lists={sourceLists(w)}
            openLocation={organise.ops.openLocation}
            openLink={(url) => void organise.ops.openLink(url)}
            actions={panelActions(w, showMarked)}
            onNext={(a, next) => {
                const name = a.title ?? '';
                if (next === 'sendFinal') w.controls.openFinalSend({ albumId: a.id, albumTitle: name });
                // The album's finished photos, and its originals when asked, listed by the application.
                else if (next === 'drive') w.controls.openDriveUpload([], name, a.id);
            }}
        />
    );
}

export function DorskOverlays({ w }: { w: WindowParts }) {
    const { dorsk, controls, organise, toasts } = w;
    const showMarked = useShowMarked(w);
    const toast = (text: string) => toasts.show(text);
    const album = (ids: number[], name: string, source: AlbumSource, close: () => void) => (
        <AlbumDialog
            ids={ids}
            defaultName={name}
            source={source}
            watermark={studioWatermark(w.prefs)}
            openPreferences={(tab) => {
                close();
                organise.openPreferences(tab);
            }}
            toast={toast}
            started={dorsk.started}
            onClose={close}
        />
    );
    const albums = (close: () => void) => <AlbumsDialog close={close} {...panelActions(w, showMarked, close)} />;
    const slot = controls.slot;
    const op = organise.dialog;
    return (
        <>
            {slot?.kind === 'dorskAlbum' && album(slot.payload.ids, slot.payload.name, slot.payload.source, controls.closeSlot)}
            {op?.kind === 'dorskAlbum' && album(op.ids, op.name, op.source, organise.closeDialog)}
            {slot?.kind === 'albums' && albums(controls.closeSlot)}
            {slot?.kind === 'guides' && <GuidesDialog onClose={controls.closeSlot} />}
            {op?.kind === 'dorskAlbums' && albums(organise.closeDialog)}
            {dorsk.uploadResult !== null && (
                <UploadResultDialog
                    payload={dorsk.uploadResult}
                    toast={toast}
                    retry={(albumId) =>
                        void api.dorskRetryFailed({ albumId }).then(
                            () => dorsk.started(0),
                            (err: unknown) => toast(dorskErrorText(err)),
                        )
                    }
                    onClose={dorsk.closeUploadResult}
                />
            )}
            {dorsk.updateResult !== null && (
                <UpdateResultDialog
                    album={dorsk.updateResult.album}
                    result={dorsk.updateResult.result}
                    showMarked={(a, mark) => {
                        dorsk.closeUpdateResult();
                        void showMarked(a, mark);
                    }}
                    onClose={dorsk.closeUpdateResult}
                />
            )}
        </>
    );
}
