// The Dorsk views the window lays over its regions: the album dialog and the albums dialog from
// either dialog slot, and the results of an upload and of an update that the Dorsk state holds.
import { api } from '../../api/api';
import type { Watermark } from '../../api/contract.gen';
import { type EntryDeps, showClientMarked } from '../../filter/entry';
import type { Location } from '../../model/locations';
import type { Preferences } from '../../prefs/preferences';
import { AlbumDialog, type AlbumSource } from './AlbumDialog';
import type { PanelActions } from './AlbumPanel';
import { AlbumsDialog } from './AlbumsDialog';
import { ClientReviewPage } from './ClientReviewPage';
import { readAlbumItems } from './albumItems';
import { type Album, dorskErrorText, resolveSource, type SourceLists } from './dorskRules';
import { GuidesDialog } from './GuidesDialog';
import { type MarkKind, UpdateResultDialog } from './UpdateResultDialog';
import { UploadResultDialog } from './UploadResultDialog';
import type { DorskModel } from './useDorsk';

// A Dorsk dialog the window was asked to show, from its dialog slot or from an operation.
export type DorskDialog = { kind: 'album'; ids: number[]; name: string; source: AlbumSource } | { kind: 'albums' } | { kind: 'guides' };

// What the Dorsk views ask of the window they lie over.
export interface DorskWindow {
    dorsk: DorskModel;
    // The places an album's source is looked up among.
    lists: SourceLists;
    prefs: Pick<Preferences, 'watermarks' | 'exportForm'>;
    // The window's typed search, which narrows the client-review page.
    search: string;
    toast(text: string): void;
    // The gallery's way to a place and its filter, and the reveal of pictures in the list.
    entry: EntryDeps;
    reveal(ids: number[]): void;
    openPreferences(tab: string): void;
    openLocation(loc: Location): void;
    openLink(url: string): void;
    openFinalSend(album: { albumId: number; albumTitle: string }): void;
    openDriveUpload(ids: number[], name: string, finalAlbumId?: number): void;
    // The dialog slot's Dorsk dialog and the operations' one, each with its own close.
    slot: DorskDialog | null;
    closeSlot(): void;
    operation: DorskDialog | null;
    closeOperation(): void;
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
export function useShowMarked(w: DorskWindow) {
    return async (album: Album, mark: MarkKind) => {
        try {
            const items = await readAlbumItems(album.id);
            const place = resolveSource(album, w.lists);
            showClientMarked(w.entry, place.kind === 'location' ? place.location : null, mark);
            w.reveal(items.map((i) => i.id));
        } catch (err) {
            w.toast(dorskErrorText(err));
        }
    };
}

// What the album panels of the window ask of it.
export function panelActions(w: DorskWindow, showMarked: ReturnType<typeof useShowMarked>, close: () => void = () => {}): PanelActions {
    const { dorsk } = w;
    return {
        toast: (text) => w.toast(text),
        resumed: (a) => dorsk.started(a.photoCount ?? 0),
        update: (a) => void dorsk.manualUpdate(a),
        showMarked: (a, mark) => {
            close();
            void showMarked(a, mark);
        },
        openPreferences: (tab) => {
            close();
            w.openPreferences(tab);
        },
        changed: dorsk.onAlbumsChanged,
    };
}

// The client-review page of the "dorsking" location.
export function ClientReviewRegion({ w }: { w: DorskWindow }) {
    const showMarked = useShowMarked(w);
    const { dorsk } = w;
    return (
        <ClientReviewPage
            albums={dorsk.albums}
            pending={dorsk.pending}
            updating={dorsk.updating}
            search={w.search}
            finalTick={dorsk.finalTick}
            lists={w.lists}
            openLocation={w.openLocation}
            openLink={w.openLink}
            actions={panelActions(w, showMarked)}
            onNext={(a, next) => {
                const name = a.title ?? '';
                if (next === 'sendFinal') w.openFinalSend({ albumId: a.id, albumTitle: name });
                // The album's finished photos, and its originals when asked, listed by the application.
                else if (next === 'drive') w.openDriveUpload([], name, a.id);
            }}
        />
    );
}

export function DorskOverlays({ w }: { w: DorskWindow }) {
    const { dorsk, slot, operation: op } = w;
    const showMarked = useShowMarked(w);
    const toast = (text: string) => w.toast(text);
    const album = (ids: number[], name: string, source: AlbumSource, close: () => void) => (
        <AlbumDialog
            ids={ids}
            defaultName={name}
            source={source}
            watermark={studioWatermark(w.prefs)}
            openPreferences={(tab) => {
                close();
                w.openPreferences(tab);
            }}
            toast={toast}
            started={dorsk.started}
            onClose={close}
        />
    );
    const albums = (close: () => void) => <AlbumsDialog close={close} {...panelActions(w, showMarked, close)} />;
    return (
        <>
            {slot?.kind === 'album' && album(slot.ids, slot.name, slot.source, w.closeSlot)}
            {op?.kind === 'album' && album(op.ids, op.name, op.source, w.closeOperation)}
            {slot?.kind === 'albums' && albums(w.closeSlot)}
            {slot?.kind === 'guides' && <GuidesDialog onClose={w.closeSlot} />}
            {op?.kind === 'albums' && albums(w.closeOperation)}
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
