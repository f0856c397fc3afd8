// The keyboard and the application menu's events: each key press and menu event reads the
// window's state at that moment.
import { useEffect, useRef, type RefObject } from 'react';
import { api } from '../../api/api';
import { translate } from '../../i18n';
import { actionForBinding, type UserAction } from '../../actions/store';
import { runCommand } from '../commandTable';
import { handleKey, keyContext, type KeyContext, type KeyEnv, type KeyPress } from '../../model/keys';
import { subscribeMenuEvents, type MenuEventEnv } from '../menuEvents';
import type { WindowControlsDeps } from './controlsDeps';
import { commandEnvOf, type CommandKit } from './commandEnv';

const videoShown = (): HTMLVideoElement | null =>
    document.querySelector<HTMLVideoElement>('[data-region="viewer"] video, [data-region="quick-look"] video');

function keyEnvOf(c: WindowControlsDeps, k: CommandKit, userActions: readonly UserAction[]): KeyEnv {
    const s = c.sel;
    const ctx = keyContext(s.viewer !== null, s.quickLook !== null);
    const step = (current: number | null, move: (j: number) => void) => (delta: 1 | -1) => {
        const at = current === null ? undefined : s.index.get(current);
        if (at !== undefined) move(at + delta);
    };
    return {
        context: ctx,
        userActionFor: (binding) => actionForBinding(binding, userActions),
        runUserAction: (a) => k.actions.runAction(a as UserAction),
        aiKeepPossible: k.aiPossible,
        aiKeep: () => k.aiDecide('keep'),
        command: (id) => runCommand(id, commandEnvOf(c, ctx, k)),
        zoomStep: c.zoomStep,
        video: videoShown,
        rate: (n) => c.rate(n),
        label: (color) => c.label(color),
        quickLook: { close: s.closeQuickLook, step: step(s.quickLook, s.moveQuickLook) },
        viewer: { close: s.closeViewer, step: step(s.viewer, s.moveViewer) },
        gallery: {
            ids: () => c.list.items.map((i) => i.id),
            selection: () => s.selection,
            setSelection: s.setSelection,
            scrollTo: (i) => c.gallery.current?.scrollToIndex(i),
            scrollPage: (dir) => c.gallery.current?.scrollPage(dir),
            verticalNeighbor: (i, dir) => c.gallery.current?.verticalNeighbor(i, dir) ?? i,
            spaceMode: c.prefs.spaceMode,
            openQuickLook: (id) => s.setQuickLook(id),
            openViewer: s.openViewer,
            back: () => c.go(-1),
            clear: s.clear,
        },
    };
}

export function useControlKeys(latest: RefObject<WindowControlsDeps>, kit: CommandKit, userActions: readonly UserAction[]) {
    const keyHandler = useRef<(e: KeyboardEvent) => void>(() => {});
    keyHandler.current = (e) => {
        if (e.defaultPrevented) return;
        handleKey(e as KeyPress, keyEnvOf(latest.current, kit, userActions));
    };
    useEffect(() => {
        const onKey = (e: KeyboardEvent) => keyHandler.current(e);
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, []);

    const menuEnv = useRef<() => MenuEventEnv>(() => null!);
    menuEnv.current = () => ({
        context: keyContext(latest.current.sel.viewer !== null, latest.current.sel.quickLook !== null),
        command: (id, ctx: KeyContext) => runCommand(id, commandEnvOf(latest.current, ctx, kit)),
        showInspectorAt: (pos) => latest.current.update({ inspectorPos: pos, showInspector: true }),
        openPreferences: (tab) => latest.current.openPreferences(tab),
        openGoto: () => latest.current.openPicker('goto', []),
        openGuides: () => kit.openSlot({ kind: 'guides' }),
        toast: (key) => latest.current.toast(translate(key)),
    });
    useEffect(() => subscribeMenuEvents(api, () => menuEnv.current()), []);
}
