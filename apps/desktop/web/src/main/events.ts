// The backend events the main window follows.
import { api } from '../api/api';
import { failureOf } from '../api/refusals';
import { driveErrorText } from '../features/drive';
import { translate } from '../i18n';
import { formatCount } from '../common/format';
import type { Unlisten } from '../transport';
import type { PayloadOf } from '../api/contract.gen';

// The event members of the command module that the window uses.
export type EventSource = Pick<
    typeof api,
    | 'onLibraryChanged'
    | 'onDetailChanged'
    | 'onScanProgress'
    | 'onScanDone'
    | 'onWarmProgress'
    | 'onScanError'
    | 'onFoldersStatus'
    | 'onLibrarySwitched'
    | 'onCollectPairing'
    | 'onCollectPairingDone'
    | 'onCollectBatch'
    | 'onCollectReveal'
    | 'onAutoImportAdded'
    | 'onDriveProgress'
    | 'onDriveDone'
    | 'onDriveAuthDone'
    | 'onDorskProgress'
    | 'onDorskDone'
    | 'onDorskResumed'
    | 'onDorskAlbumsChanged'
    | 'onDorskAccountChanged'
    | 'onPluginSelect'
    | 'onPluginOpenItem'
    | 'onPluginNotify'
>;

export interface EventHandlers {
    libraryChanged(): void;
    detailChanged(ids: number[]): void;
    scanProgress(folderId: number, seen: number): void;
    scanDone(folderId: number): void;
    warmProgress(progress: { done: number; total: number } | null): void;
    scanError(message: string): void;
    foldersStatus(folders: PayloadOf<'folders-status'>): void;
    librarySwitched(key: string, name: string): void;
    pairing(p: PayloadOf<'collect-pairing'> | null): void;
    collectBatch(payload: PayloadOf<'collect-batch'>): void;
    collectReveal(folderId: number | null, ids: number[]): void;
    toast(text: string): void;
    driveProgress(payload: PayloadOf<'drive-progress'>): void;
    driveDone(payload: PayloadOf<'drive-done'>): void;
    dorskProgress(payload: PayloadOf<'dorsk://progress'>): void;
    dorskDone(payload: PayloadOf<'dorsk://done'>): void;
    dorskResumed(payload: PayloadOf<'dorsk://resumed'>): void;
    dorskAlbumsChanged(): void;
    dorskAccountChanged(): void;
    pluginSelect(ids: number[]): void;
    pluginOpenItem(id: number): void;
}


// Subscribes every event; the handlers are asked at each event, so the latest ones serve.
// Subscriptions still pending at release are released as soon as they resolve.
export function subscribeBackendEvents(source: EventSource, handlers: () => EventHandlers): () => void {
    let released = false;
    const offs: Unlisten[] = [];
    const keep = (u: Unlisten | Promise<Unlisten>) => {
        if (typeof u === 'function') {
            offs.push(u);
            return;
        }
        void u.then(
            (off) => (released ? off() : offs.push(off)),
            () => {},
        );
    };
    const h = handlers;
    keep(source.onLibraryChanged(() => h().libraryChanged()));
    keep(source.onDetailChanged((ids) => h().detailChanged(ids)));
    keep(source.onScanProgress(({ folderId, seen }) => h().scanProgress(folderId, seen)));
    keep(source.onScanDone(({ folderId }) => h().scanDone(folderId)));
    keep(source.onWarmProgress(({ done, total }) => h().warmProgress(done >= total ? null : { done, total })));
    keep(source.onScanError((msg) => h().scanError(msg)));
    keep(source.onFoldersStatus((list) => h().foldersStatus(list)));
    keep(source.onLibrarySwitched(({ key, name }) => h().librarySwitched(key, name)));
    keep(source.onCollectPairing((p) => h().pairing(p)));
    keep(source.onCollectPairingDone(() => h().pairing(null)));
    keep(
        source.onAutoImportAdded(({ notify, count }) => {
            if (notify) h().toast(translate('app.autoImportAdded', { n: formatCount(count) }));
        }),
    );
    keep(source.onDriveProgress((p) => h().driveProgress(p)));
    keep(source.onDriveDone((p) => h().driveDone(p)));
    keep(
        source.onDriveAuthDone(({ ok, error, errorCode }) => {
            if (ok) h().toast(translate('drive.signInOk'));
            else if (error) h().toast(`${translate('drive.failed')}: ${driveErrorText(failureOf(error, errorCode), translate)}`);
        }),
    );
    keep(source.onDorskProgress((p) => h().dorskProgress(p)));
    keep(source.onDorskDone((p) => h().dorskDone(p)));
    keep(source.onDorskResumed((p) => h().dorskResumed(p)));
    keep(source.onDorskAlbumsChanged(() => h().dorskAlbumsChanged()));
    keep(source.onDorskAccountChanged(() => h().dorskAccountChanged()));
    keep(source.onPluginSelect((ids) => h().pluginSelect(ids)));
    keep(source.onPluginOpenItem((id) => h().pluginOpenItem(id)));
    keep(source.onPluginNotify(({ name, text }) => h().toast(`${name}: ${text}`)));
    keep(source.onCollectBatch((p) => h().collectBatch(p)));
    keep(
        source.onCollectReveal(({ ids, folderId }) => {
            if (ids.length > 0) h().collectReveal(folderId, ids);
        }),
    );
    return () => {
        released = true;
        for (const off of offs.splice(0)) off();
    };
}
