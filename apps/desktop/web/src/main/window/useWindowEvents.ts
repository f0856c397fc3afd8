// What reaches the window from outside: the backend's events (library changes, scans, pairing,
// collected items, Drive and Dorsk progress, plug-in requests), screen captures and the end of a
// conversion sent to the background.
import { useCallback, useEffect, useRef, type Dispatch, type SetStateAction } from 'react';
import { api } from '../../api/api';
import type { useT } from '../../i18n';
import { translate } from '../../i18n';
import type { Preferences } from '../../prefs/preferences';
import { playSound } from '../../prefs/sounds';
import { notifyWhenAway, showSystemNotification } from '../../prefs/store';
import { useScreenshot } from '../../features/capture';
import { convertNotice } from '../../features/convert';
import { createExtensionBatch } from '../../features/collect';
import { subscribeBackendEvents } from '../events';
import { ALL } from '../../model/locations';
import type { ToastModel } from '../../model/toasts';
import type { useBackground } from '../useBackground';
import type { DorskModel } from '../../features/dorsk';
import type { useNavigation } from '../../model/useNavigation';
import type { SelectionModel } from '../../model/useSelection';
import type { useSidebarData } from '../../model/useSidebarData';
import { usePluginHandOver } from '../../model/usePluginHandOver';

export const RELOAD_DEBOUNCE_MS = 300;

export const hasFocus = () => typeof document === 'undefined' || document.hasFocus();

export interface WindowEventsDeps {
    t: ReturnType<typeof useT>;
    prefs: Preferences;
    toasts: ToastModel;
    bg: ReturnType<typeof useBackground>;
    sidebar: ReturnType<typeof useSidebarData>;
    nav: ReturnType<typeof useNavigation>;
    sel: SelectionModel;
    dorsk: DorskModel;
    refresh(): void;
    setDetailTick: Dispatch<SetStateAction<number>>;
    setPairing(pairing: { client: string; code: string } | null): void;
    // A plug-in window or inspector panel follows the selection.
    pluginsLive: boolean;
    // The folder picker lives with the organising operations, made after the events.
    openPicker(mode: 'add' | 'goto', ids: number[]): void;
}

export function useWindowEvents({ t, prefs, toasts, bg, sidebar, nav, sel, dorsk, refresh, setDetailTick, setPairing, pluginsLive, openPicker }: WindowEventsDeps) {
    const reloadSidebar = sidebar.reload;

    // The 300 ms reload after the library changed.
    const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const debouncedReload = useCallback(() => {
        if (reloadTimer.current !== null) clearTimeout(reloadTimer.current);
        reloadTimer.current = setTimeout(() => {
            reloadTimer.current = null;
            reloadSidebar();
            refresh();
        }, RELOAD_DEBOUNCE_MS);
    }, [reloadSidebar, refresh]);
    useEffect(
        () => () => {
            if (reloadTimer.current !== null) clearTimeout(reloadTimer.current);
        },
        [],
    );

    const revealIn = useCallback(
        (folderId: number | null, ids: number[]) => {
            nav.navigate(folderId === null ? ALL : { kind: 'folder', id: folderId });
            sel.requestReveal(ids);
        },
        [nav, sel],
    );

    const extensionBatch = useRef<ReturnType<typeof createExtensionBatch> | null>(null);
    const latest = useRef({ prefs, revealIn, openPicker: (_mode: 'add' | 'goto', _ids: number[]) => {} });
    latest.current = { prefs, revealIn, openPicker: (mode, ids) => openPicker(mode, ids) };
    if (extensionBatch.current === null)
        extensionBatch.current = createExtensionBatch(() => ({
            prefs: () => latest.current.prefs,
            playSound: () => playSound('extension'),
            toast: (text, action) => toasts.show(text, action),
            hasFocus,
            systemNotify: (title, body) => void showSystemNotification(title, body),
            reveal: (folderId, ids) => latest.current.revealIn(folderId, ids),
            openVFolderPicker: (ids) => latest.current.openPicker('add', ids),
        }));
    useEffect(() => () => extensionBatch.current?.stop(), []);

    // Backend events: the handlers are read at each event.
    const handlers = useRef<Parameters<typeof subscribeBackendEvents>[1] extends () => infer H ? H : never>(null!);
    handlers.current = {
        libraryChanged: debouncedReload,
        detailChanged: () => {
            setDetailTick((n) => n + 1);
            debouncedReload();
        },
        scanProgress: bg.scanProgress,
        scanDone: bg.scanDone,
        warmProgress: bg.setWarm,
        scanError: (msg) => {
            bg.showBanner(translate('app.scanErr', { msg }));
            bg.clearScans();
        },
        foldersStatus: sidebar.replaceFolders,
        librarySwitched: (key, name) => {
            nav.switchLibrary(key, name);
            sidebar.clearMain();
            reloadSidebar();
            refresh();
        },
        pairing: setPairing,
        collectBatch: (p) => extensionBatch.current?.push(p),
        collectReveal: revealIn,
        toast: (text) => toasts.show(text),
        driveProgress: bg.driveProgress,
        driveDone: bg.driveDone,
        dorskProgress: dorsk.onProgress,
        dorskDone: dorsk.onDone,
        dorskResumed: dorsk.onResumed,
        dorskAlbumsChanged: dorsk.onAlbumsChanged,
        dorskAccountChanged: dorsk.onAccountChanged,
        pluginSelect: (ids) => sel.setSelection({ ids: new Set(ids), anchor: ids[0] ?? null, focus: ids[0] ?? null }),
        pluginOpenItem: (id) => {
            const at = sel.index.get(id);
            if (at === undefined) toasts.show(t('app.aPluginTriedToOpen'));
            else sel.openViewer(at);
        },
    };
    useEffect(() => subscribeBackendEvents(api, () => handlers.current), []);

    // Screen captures: the hook is the capture feature's; the window lends it its services.
    useScreenshot({
        prefs: () => prefs,
        playSound: (name) => playSound(name),
        notify: (text, action) => toasts.show(text, action),
        systemNotify: (title, body) => void notifyWhenAway(title, body),
        hasFocus,
        openVFolderPicker: (mode, ids) => openPicker(mode, ids),
        showAllItems: () => nav.navigate(ALL),
        isLoaded: (id) => sel.index.has(id),
        selectAndScroll: (id) => sel.requestReveal([id]),
    });

    // The convert dialog's end, when it was sent to the background.
    const convertWatch = useRef<ReturnType<typeof convertNotice> | null>(null);
    if (convertWatch.current === null)
        convertWatch.current = convertNotice(
            (n) => toasts.show(n.text, n.action),
            (dir) => void api.revealPath({ path: dir }).catch(() => {}),
        );
    useEffect(() => () => convertWatch.current?.disarm(), []);

    usePluginHandOver(pluginsLive, sel.viewer, sel.selection.ids);

    return { convertWatch };
}
