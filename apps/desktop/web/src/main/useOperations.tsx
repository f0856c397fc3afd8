// The main window's organising operations with the dialogs they open: the folder picker, the
// preferences, and the dialog slot that the operations fill (purge confirmation, duplicates,
// merge, and the views of later issues). The window hands in its state and draws `overlays`.
import { Suspense, lazy, useCallback, useMemo, useRef, useState, type ReactNode } from 'react';
import { api } from '../api/api';
import { data } from '../data/data';
import type { Preferences } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import { playSound } from '../prefs/sounds';
import { FolderPicker, type PickerMode } from '../model/FolderPicker';
import type { Location, SourceFolder, VirtualFolder } from '../model/locations';
import { createOperations, type DialogRequest, type QuickAccessEntry } from '../model/operations';
import { errorToastText } from '../model/toasts';
import type { ItemQuery } from '../model/useItemList';
import { PurgeDialog } from './itemMenu/PurgeDialog';
import { addToVFolder } from './itemMenu/vfolderAdd';
import { ExportDialog } from '../export/ExportDialog';
import { DriveUploadDialog } from '../features/drive';
import { SmartEditorDialog } from '../smart-editor/SmartEditor';
import { FolderPasswordDialog } from '../sidebar/FolderPasswordDialog';

// Dialogs opened now and then load when first opened.
const PreferencesDialog = lazy(() => import('../prefs-dialog/PreferencesDialog').then((m) => ({ default: m.PreferencesDialog })));
const DuplicatesDialog = lazy(() => import('../duplicates/DuplicatesDialog').then((m) => ({ default: m.DuplicatesDialog })));
const MergeDialog = lazy(() => import('../merge/MergeDialog').then((m) => ({ default: m.MergeDialog })));

export interface OperationsHostDeps {
    prefs: Preferences;
    update: Update;
    location: Location;
    navigate(loc: Location): void;
    folders: readonly SourceFolder[];
    vfolders: readonly VirtualFolder[];
    // The tag information list (the smart-folder editor suggests its names).
    tagInfos?: readonly unknown[];
    setVFolders(update: (list: VirtualFolder[]) => VirtualFolder[]): void;
    setQuickAccess(list: QuickAccessEntry[]): void;
    reloadSidebar(): void;
    // The item list reloads quietly.
    reloadList(): void;
    // The item details are read again.
    reloadDetails(): void;
    toast(text: string): void;
    showBanner(text: string): void;
    rememberVFolder(id: number): void;
    selectedIds(): number[];
    query: ItemQuery | null;
    filterByTags(names: readonly string[]): void;
    revealItems(ids: number[]): void;
    // The copy-and-move flow for items dropped on a source folder.
    transfer(folder: SourceFolder, subPath: string | null, ids: number[], mode: 'copy' | 'move' | null): void;
    // After a purge: selection and viewer let go of the removed items.
    purged?(): void;
    // A Drive upload started with this many files.
    driveStarted?(total: number): void;
}

export function useOperations(d: OperationsHostDeps) {
    const [picker, setPicker] = useState<{ mode: PickerMode; ids: number[] } | null>(null);
    const [prefsTab, setPrefsTab] = useState<string | null>(null);
    const [dialog, setDialog] = useState<DialogRequest | null>(null);
    const latest = useRef(d);
    latest.current = d;

    const refreshAll = useCallback(() => {
        const c = latest.current;
        c.reloadSidebar();
        c.reloadList();
        c.reloadDetails();
    }, []);
    const addDeps = useCallback(
        () => ({
            addToVFolder: (folderId: number, ids: number[]) => data.addToVFolder(folderId, ids),
            folderName: (id: number) => latest.current.vfolders.find((f) => f.id === id)?.name,
            remember: (id: number) => latest.current.rememberVFolder(id),
            toast: (text: string) => latest.current.toast(text),
            reloadSidebar: () => latest.current.reloadSidebar(),
            refresh: () => {
                latest.current.reloadList();
                latest.current.reloadDetails();
            },
        }),
        [],
    );

    const ops = useMemo(
        () =>
            createOperations({
                data,
                pickFolder: () => api.pickFolder(),
                location: () => latest.current.location,
                navigate: (loc) => latest.current.navigate(loc),
                reloadSidebar: () => latest.current.reloadSidebar(),
                reloadList: () => latest.current.reloadList(),
                refresh: refreshAll,
                toast: (text) => latest.current.toast(text),
                showBanner: (text) => latest.current.showBanner(text),
                soundDeleteFolder: () => latest.current.prefs.soundDeleteFolder,
                transfer: (folder, subPath, ids, mode) => latest.current.transfer(folder, subPath, ids, mode),
                playDeleteFolder: () => playSound('deleteFolder'),
                openDialog: setDialog,
                openPreferences: setPrefsTab,
                vfolders: () => latest.current.vfolders,
                setVFolders: (u) => latest.current.setVFolders(u),
                setQuickAccess: (list) => latest.current.setQuickAccess(list),
                selectedIds: () => latest.current.selectedIds(),
                currentQuery: () => latest.current.query,
                filterByTags: (names) => latest.current.filterByTags(names),
                revealItems: (ids) => latest.current.revealItems(ids),
                addToVFolder: (folder, ids) => addToVFolder(addDeps(), folder.id, ids),
            }),
        [refreshAll, addDeps],
    );

    const openPicker = useCallback((mode: PickerMode, ids: number[]) => setPicker({ mode, ids }), []);

    // A folder made from the picker's typed name takes the items at once.
    const createAndAdd = (name: string, ids: number[]) => {
        api.createVFolder({ parentId: null, name }).then(
            (made) => {
                if (made && typeof made.id === 'number') void addToVFolder(addDeps(), made.id, ids);
                else latest.current.reloadSidebar();
            },
            (err: unknown) => latest.current.toast(errorToastText('app.couldNotCreateTheFolder', err)),
        );
    };

    const close = () => setDialog(null);
    // Only the request that is still shown: a password call that returns after its dialog closed
    // must not close whatever the slot shows by then.
    const closeThis = (request: DialogRequest) => setDialog((shown) => (shown === request ? null : shown));
    const overlays: ReactNode = (
        <>
            {picker && (
                <FolderPicker
                    mode={picker.mode}
                    vfolders={d.vfolders}
                    folders={d.folders}
                    count={picker.ids.length}
                    onPickVFolder={(f) =>
                        picker.mode === 'add' ? void addToVFolder(addDeps(), f.id, picker.ids) : d.navigate({ kind: 'vfolder', id: f.id })
                    }
                    onPickFolder={(f) => d.navigate({ kind: 'folder', id: f.id })}
                    onCreate={(name) => createAndAdd(name, picker.ids)}
                    onClose={() => setPicker(null)}
                />
            )}
            {dialog?.kind === 'purge' && (
                <PurgeDialog
                    ids={dialog.ids}
                    toast={d.toast}
                    onClose={close}
                    onPurged={() => {
                        latest.current.purged?.();
                        refreshAll();
                    }}
                />
            )}
            {dialog?.kind === 'export' && (
                <ExportDialog ids={dialog.ids} mode={dialog.mode} title={dialog.title} prefs={d.prefs} update={d.update} onClose={close} />
            )}
            {dialog?.kind === 'driveUpload' && (
                <DriveUploadDialog
                    ids={dialog.ids}
                    defaultName={dialog.name}
                    finalAlbumId={dialog.finalAlbumId}
                    onClose={close}
                    onOpenPrefs={() => setPrefsTab('drive')}
                    onStarted={(n) => latest.current.driveStarted?.(n)}
                />
            )}
            {dialog?.kind === 'smartEditor' && (
                <SmartEditorDialog
                    folder={dialog.folder}
                    parentId={dialog.parentId}
                    vfolders={d.vfolders}
                    tagInfos={d.tagInfos}
                    save={ops.saveSmartFolder}
                    onClose={close}
                />
            )}
            {dialog?.kind === 'folderPassword' && (
                <FolderPasswordDialog
                    key={`${dialog.mode}:${dialog.folder.id}`}
                    mode={dialog.mode}
                    id={dialog.folder.id}
                    name={dialog.folder.name}
                    hint={dialog.folder.hint ?? ''}
                    onClose={close}
                    onDone={() => {
                        closeThis(dialog);
                        dialog.done();
                    }}
                />
            )}
            <Suspense fallback={null}>
                {prefsTab !== null && (
                    <PreferencesDialog
                        folders={d.folders}
                        prefs={d.prefs}
                        update={d.update}
                        initialTab={prefsTab}
                        toast={d.toast}
                        onClose={() => setPrefsTab(null)}
                        onDorskAlbums={() => setDialog({ kind: 'dorskAlbums' })}
                    />
                )}
                {dialog?.kind === 'duplicates' && (
                    <DuplicatesDialog scope={dialog.scope} trash={(ids) => data.trashItems(ids)} onRefresh={refreshAll} onClose={close} />
                )}
                {dialog?.kind === 'merge' && <MergeDialog onClose={close} onReload={() => ops.mergeReloaded(close)} />}
            </Suspense>
            <div data-region="operation-dialog" data-dialog={dialog?.kind} />
        </>
    );

    return {
        ops,
        openPicker,
        openPreferences: setPrefsTab,
        // Whether one of these dialogs is open (the window's keys rest meanwhile).
        open: picker !== null || prefsTab !== null || dialog !== null,
        // The dialog slot's request, for the views of later issues.
        dialog,
        closeDialog: close,
        overlays,
    };
}
