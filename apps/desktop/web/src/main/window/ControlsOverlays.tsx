// The dialogs the controls open: the item menu and what its entries open (purge, develop export,
// add to another library, export, combine, the smart-folder editor), the user-action editor, and
// the dialog slot's region with the signals the inspector and sidebar take.
import { useState, type RefObject } from 'react';
import { data } from '../../data/data';
import { ActionDialog } from '../../actions/ActionDialog';
import { saveUserActions, type UserAction } from '../../actions/store';
import type { DevelopSource } from '../../develop/DevelopExportDialog';
import { DevelopExportDialog } from '../../develop/DevelopExportDialog';
import { CombineDialog } from '../../export/CombineDialog';
import { ExportDialog } from '../../export/ExportDialog';
import { DriveUploadDialog } from '../../features/drive';
import { FinalSendFromWindow } from '../../features/dorsk';
import { AddToLibraryDialog } from '../../merge/AddToLibraryDialog';
import type { OtherLibraryEntry, OtherLibraryScope } from '../../merge/otherLibraries';
import { notices } from '../../notifications';
import { SmartEditorDialog } from '../../smart-editor/SmartEditor';
import type { PluginController } from '../../toolbar/pluginController';
import { runCommand } from '../commandTable';
import type { KeyContext } from '../../model/keys';
import { ItemMenu } from '../itemMenu/ItemMenu';
import type { EditorApp, MenuOpeners } from '../itemMenu/entries';
import type { createItemOps } from '../../model/itemOps';
import { PurgeDialog } from '../itemMenu/PurgeDialog';
import { toggleGrayscale } from '../itemMenu/grayscale';
import { setThumbBg, type ThumbBg } from '../itemMenu/thumbBg';
import { saveSmartFolder } from '../../model/operations';
import type { Item } from '../../model/useItemList';
import type { WindowControlsDeps } from './controlsDeps';
import { commandEnvOf, type CommandKit } from './commandEnv';
import type { DialogSlotModel } from './dialogSlot';
import type { InspectorSignals } from './useInspectorSignals';

// The dialogs beside the slot, each with what it was opened for.
export function useControlDialogs() {
    const [actionEdit, setActionEdit] = useState<{ action: UserAction | null } | null>(null);
    const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
    const [purge, setPurge] = useState<number[] | null>(null);
    const [develop, setDevelop] = useState<{ item: Item; source: DevelopSource } | null>(null);
    const [otherLib, setOtherLib] = useState<{ lib: { name: string; path: string }; scope: OtherLibraryScope; name: string } | null>(null);
    return { actionEdit, setActionEdit, menu, setMenu, purge, setPurge, develop, setDevelop, otherLib, setOtherLib };
}

export type ControlDialogs = ReturnType<typeof useControlDialogs>;

export interface ControlsOverlaysProps {
    d: WindowControlsDeps;
    latest: RefObject<WindowControlsDeps>;
    kit: CommandKit;
    context: KeyContext;
    dialogs: ControlDialogs;
    slot: DialogSlotModel;
    signals: InspectorSignals;
    onTop: boolean;
    userActions: readonly UserAction[];
    menuData: {
        editors: EditorApp[];
        plugins: PluginController;
        otherLibraries: OtherLibraryEntry[];
        thumbBgs: Readonly<Record<string, ThumbBg>>;
        grayscale: boolean;
        videoConversion: boolean;
    };
}

// What the item menu's entries open.
function menuOpeners({ d, latest, kit, context, dialogs, slot, menuData }: ControlsOverlaysProps): MenuOpeners {
    const ops: ReturnType<typeof createItemOps> = kit.ops;
    return {
        restore: () => void ops.restore(latest.current.sel.targets),
        folderPicker: (ids) => d.openPicker('add', ids),
        addToVFolder: kit.actions.addTo,
        copyOrMove: (mode, ids) => latest.current.copyOrMoveTo(mode, ids),
        addToOtherLibrary: (lib, scope, name) => dialogs.setOtherLib({ lib, scope, name }),
        exportDialog: kit.openExport,
        convert: (kind, items) => d.openConvert(kind, items),
        driveUpload: (ids, name) => slot.open({ kind: 'driveUpload', payload: { ids, name } }),
        dorskAlbum: (ids, name, source) => slot.open({ kind: 'dorskAlbum', payload: { ids, name, source } }),
        finalReview: (album) => slot.open({ kind: 'finalReview', payload: album }),
        albums: () => slot.open({ kind: 'albums' }),
        developExport: (item, source) => dialogs.setDevelop({ item, source }),
        newFolderWith: (ids) => void kit.actions.newFolderWith(ids),
        rename: (t) => {
            if (t.length > 1) return latest.current.views.batchRename(t.map((x) => x.id));
            latest.current.update({ showInspector: true });
            kit.signal('rename');
        },
        combine: kit.openCombine,
        compare: (ids) => latest.current.views.compare(ids),
        cull: () => runCommand('cull', commandEnvOf(latest.current, context, kit)),
        presentation: (t) => kit.actions.openPresentation(t),
        thumbBg: (ids, bg) => setThumbBg(latest.current.libraryKey, ids, bg),
        toggleGrayscale,
        revealAt: (loc, id) => {
            latest.current.navigate(loc);
            latest.current.sel.requestReveal([id]);
        },
        removeFromFolder: (folderId) => void ops.removeFromFolder(folderId, latest.current.sel.targets),
        purge: (ids) => dialogs.setPurge(ids),
        runPlugin: (p) => menuData.plugins.run(p),
    };
}

export function ControlsOverlays(props: ControlsOverlaysProps) {
    const { d, latest, dialogs, slot: slotModel, signals: signalModel, onTop, menuData } = props;
    const { menu, purge, develop, otherLib, actionEdit } = dialogs;
    const slot = slotModel.slot;
    const signals = signalModel.signals;
    return (
        <>
            {menu && (
                <ItemMenu
                    x={menu.x}
                    y={menu.y}
                    targets={d.sel.targets}
                    location={d.location}
                    locationTitle={d.title}
                    listTotal={d.totalCount}
                    listEmpty={d.list.items.length === 0}
                    searchOrFilter={d.searching || d.filtering}
                    folders={d.folders}
                    vfolders={d.vfolders}
                    lastVFolder={d.lastVFolder}
                    editors={menuData.editors}
                    plugins={menuData.plugins.plugins}
                    otherLibraries={menuData.otherLibraries}
                    thumbBgs={menuData.thumbBgs}
                    grayscale={menuData.grayscale}
                    videoConversion={menuData.videoConversion}
                    ops={props.kit.ops}
                    onClose={() => dialogs.setMenu(null)}
                    open={menuOpeners(props)}
                />
            )}
            {purge && (
                <PurgeDialog
                    ids={purge}
                    toast={d.toast}
                    onClose={() => dialogs.setPurge(null)}
                    onPurged={() => {
                        const c = latest.current;
                        c.sel.clear();
                        if (c.sel.viewer !== null) c.sel.closeViewer();
                        c.refresh();
                    }}
                />
            )}
            {develop && (
                <DevelopExportDialog
                    id={develop.item.id}
                    source={develop.source}
                    title={develop.item.title ?? null}
                    fileName={develop.item.name ?? ''}
                    onClose={() => dialogs.setDevelop(null)}
                />
            )}
            {otherLib && (
                <AddToLibraryDialog lib={otherLib.lib} scope={otherLib.scope} name={otherLib.name} onClose={() => dialogs.setOtherLib(null)} addNotice={(text) => void notices.add(text)} />
            )}
            {slot?.kind === 'export' && <ExportDialog {...slot.payload} prefs={d.prefs} update={d.update} onClose={slotModel.close} />}
            {slot?.kind === 'finalReview' && <FinalSendFromWindow album={slot.payload} toast={d.toast} onClose={slotModel.close} />}
            {slot?.kind === 'combine' && <CombineDialog ids={slot.payload.ids} toast={d.toast} onClose={slotModel.close} />}
            {slot?.kind === 'driveUpload' && (
                <DriveUploadDialog
                    ids={slot.payload.ids}
                    defaultName={slot.payload.name}
                    finalAlbumId={slot.payload.finalAlbumId}
                    onClose={slotModel.close}
                    onOpenPrefs={() => latest.current.openPreferences('drive')}
                    onStarted={(n) => latest.current.driveStarted(n)}
                />
            )}
            {actionEdit && (
                <ActionDialog
                    action={actionEdit.action}
                    actions={props.userActions}
                    folders={d.vfolders.map((f) => ({ id: f.id, name: f.name ?? '' }))}
                    onSave={saveUserActions}
                    onClose={() => dialogs.setActionEdit(null)}
                />
            )}
            {slot?.kind === 'smartEditor' && (
                <SmartEditorDialog
                    folder={null}
                    parentId={null}
                    vfolders={d.vfolders}
                    tagInfos={d.tagInfos}
                    save={(folder, parentId, name, rules) => {
                        const c = latest.current;
                        return saveSmartFolder(
                            {
                                data,
                                toast: c.toast,
                                navigate: c.navigate,
                                refresh: () => {
                                    c.reloadSidebar();
                                    c.refresh();
                                },
                            },
                            folder,
                            parentId,
                            name,
                            rules,
                        );
                    }}
                    onClose={slotModel.close}
                />
            )}
            <div
                data-region="dialog-slot"
                data-slot={slot?.kind}
                data-payload={slot ? JSON.stringify(slot.payload ?? null) : undefined}
                data-rename-signal={signals.rename}
                data-tags-signal={signals.tags}
                data-sidebar-signal={signals.sidebar.n ? `${signals.sidebar.what}:${signals.sidebar.n}` : undefined}
                data-on-top={onTop || undefined}
            />
        </>
    );
}
