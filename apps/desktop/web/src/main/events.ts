// The backend events the main window follows.
import { api } from '../api/api';
import { failureOf } from '../api/refusals';
import { driveErrorText } from '../features/drive';
import { translate } from '../i18n';
import { formatCount } from '../common/format';
import type { Unlisten } from '../transport';
import { num, numbers, rec } from '../common/payload';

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
    detailChanged(ids: unknown): void;
    scanProgress(folderId: number, seen: number): void;
    scanDone(folderId: number): void;
    warmProgress(progress: { done: number; total: number } | null): void;
    scanError(message: string): void;
    foldersStatus(folders: unknown[]): void;
    librarySwitched(key: string, name: string): void;
    pairing(p: { client: string; code: string } | null): void;
    collectBatch(payload: unknown): void;
    collectReveal(folderId: number | null, ids: number[]): void;
    toast(text: string): void;
    driveProgress(payload: unknown): void;
    driveDone(payload: unknown): void;
    dorskProgress(payload: unknown): void;
    dorskDone(payload: unknown): void;
    dorskResumed(payload: unknown): void;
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
    keep(source.onDetailChanged((ids: unknown) => h().detailChanged(ids)));
    keep(
        source.onScanProgress((p: unknown) => {
            const { folderId, seen } = rec(p);
            const id = num(folderId);
            if (id !== null) h().scanProgress(id, num(seen) ?? 0);
        }),
    );
    keep(
        source.onScanDone((p: unknown) => {
            const id = num(rec(p).folderId);
            if (id !== null) h().scanDone(id);
        }),
    );
    keep(
        source.onWarmProgress((p: unknown) => {
            const done = num(rec(p).done) ?? 0;
            const total = num(rec(p).total) ?? 0;
            h().warmProgress(done >= total ? null : { done, total });
        }),
    );
    keep(source.onScanError((msg: string) => h().scanError(msg)));
    keep(source.onFoldersStatus((list: unknown) => Array.isArray(list) && h().foldersStatus(list)));
    keep(
        source.onLibrarySwitched((p: unknown) => {
            const { key, name } = rec(p);
            h().librarySwitched(typeof key === 'string' ? key : '', typeof name === 'string' ? name : '');
        }),
    );
    keep(
        source.onCollectPairing((p: unknown) => {
            const { client, code } = rec(p);
            h().pairing({ client: String(client ?? ''), code: String(code ?? '') });
        }),
    );
    keep(source.onCollectPairingDone(() => h().pairing(null)));
    keep(
        source.onAutoImportAdded((p: unknown) => {
            const { notify, count } = rec(p);
            if (notify === true) h().toast(translate('app.autoImportAdded', { n: formatCount(num(count) ?? 0) }));
        }),
    );
    keep(source.onDriveProgress((p: unknown) => h().driveProgress(p)));
    keep(source.onDriveDone((p: unknown) => h().driveDone(p)));
    keep(
        source.onDriveAuthDone((p: unknown) => {
            const { ok, error, errorCode } = rec(p);
            if (ok === true) h().toast(translate('drive.signInOk'));
            else if (error) h().toast(`${translate('drive.failed')}: ${driveErrorText(failureOf(String(error), errorCode), translate)}`);
        }),
    );
    keep(source.onDorskProgress((p: unknown) => h().dorskProgress(p)));
    keep(source.onDorskDone((p: unknown) => h().dorskDone(p)));
    keep(source.onDorskResumed((p: unknown) => h().dorskResumed(p)));
    keep(source.onDorskAlbumsChanged(() => h().dorskAlbumsChanged()));
    keep(source.onDorskAccountChanged(() => h().dorskAccountChanged()));
    keep(source.onPluginSelect((ids: unknown) => h().pluginSelect(numbers(ids))));
    keep(
        source.onPluginOpenItem((id: unknown) => {
            const n = num(id);
            if (n !== null) h().pluginOpenItem(n);
        }),
    );
    keep(
        source.onPluginNotify((p: unknown) => {
            const { name, text } = rec(p);
            h().toast(`${String(name ?? '')}: ${String(text ?? '')}`);
        }),
    );
    keep(source.onCollectBatch((p: unknown) => h().collectBatch(p)));
    keep(
        source.onCollectReveal((p: unknown) => {
            const { ids, folderId } = rec(p);
            const list = numbers(ids);
            if (list.length > 0) h().collectReveal(num(folderId), list);
        }),
    );
    return () => {
        released = true;
        for (const off of offs.splice(0)) off();
    };
}
