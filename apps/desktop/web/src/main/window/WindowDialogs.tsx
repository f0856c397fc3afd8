// What the window lays over its regions: the pairing code, the convert dialog, the dialogs of the
// controls, operations and transfers, the drop target, the card import with its run panels, batch
// rename, the presentation, the hover preview and the toasts.
import { api } from '../../api/api';
import { PairingDialog } from '../../features/collect';
import { ConvertDialog } from '../../features/convert';
import { DorskOverlays } from '../../features/dorsk';
import { DropView } from '../../drop/DropView';
import { CardImportManager, ingestFor } from '../../features/ingest';
import { HoverPreview } from '../HoverPreview';
import { Toasts } from '../Overlays';
import { Presentation } from '../Presentation';
import { BatchRenameDialog } from '../rename/BatchRenameDialog';
import { dorskWindow } from './dorskWindow';
import type { WindowParts } from './parts';

export function WindowDialogs({ w }: { w: WindowParts }) {
    const { prefs, update, sidebar, toasts, pairing, convert, views } = w;
    const loc = w.browsing.nav.location;
    return (
        <>
            {pairing && <PairingDialog client={pairing.client} code={pairing.code} onClose={() => w.setPairing(null)} />}
            {convert && (
                <ConvertDialog
                    kind={convert.kind}
                    items={convert.items}
                    onClose={() => {
                        w.convertWatch.current?.disarm();
                        w.setConvert(null);
                    }}
                    onHide={() => {
                        w.convertWatch.current?.arm();
                        w.setConvert(null);
                    }}
                    onReveal={(path) => api.revealPath({ path })}
                />
            )}
            {w.controls.overlays}
            {w.organise.overlays}
            {w.transfers.overlays}
            <DorskOverlays w={dorskWindow(w)} />
            <DropView
                settings={prefs}
                update={update}
                vfolder={loc.kind === 'vfolder' ? { id: loc.id, name: sidebar.vfolders.find((f) => f.id === loc.id)?.name ?? '' } : null}
                onFoldersAdded={w.onFoldersAdded}
                onItems={w.onDroppedItems}
                toast={toasts.show}
            />
            <CardImportManager
                {...ingestFor()}
                onDorsk={(ids, show) => w.organise.ops.openDorskAlbum(ids, show, { key: null, name: show })}
                onDrive={(ids, show) => w.organise.ops.openDriveUpload(ids, show)}
                toast={toasts.show}
            />
            <div data-region="dialogs" data-last-vfolder={w.lastVFolder ?? undefined} />
            {views.renaming && (
                <BatchRenameDialog items={views.renaming} apply={(pairs) => void w.edits.applyRename(pairs)} close={() => views.setRenaming(null)} />
            )}
            {views.presentation && (
                <Presentation items={views.presentation.items} startIndex={views.presentation.start} close={() => views.setPresentation(null)} />
            )}
            <HoverPreview items={w.browsing.list.items} preferences={prefs} middleClick={w.edits.middleClick} />
            <Toasts toasts={toasts.toasts} onAction={toasts.runAction} />
        </>
    );
}
