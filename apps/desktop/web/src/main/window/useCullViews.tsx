// Where culling plugs into the window: the operations' culling request opens its dialog, the
// toolbar gets the button for the source folder shown, and the dialog is drawn over the regions.
import { useCallback, useEffect } from 'react';
import { CullButton, type CullController, CullDialog, type CullTarget, targetKey } from '../../features/cull';
import type { useT } from '../../i18n';
import type { Location } from '../../model/locations';
import type { ToastModel } from '../../model/toasts';
import type { Preferences } from '../../prefs/preferences';
import type { Update } from '../../prefs/usePreferences';
import type { useOperations } from '../useOperations';
import type { ContentView } from './useContentView';

export interface CullViewsDeps {
    cull: CullController;
    t: ReturnType<typeof useT>;
    prefs: Preferences;
    update: Update;
    toasts: ToastModel;
    organise: ReturnType<typeof useOperations>;
    loc: Location;
    folders: readonly { id: number; name?: string }[];
    content: ContentView;
}

// The culling target of a place: a source folder or one of its subfolders.
export function cullTargetOf(loc: Location, folders: CullViewsDeps['folders'], fallback: string): CullTarget | null {
    if (loc.kind !== 'folder') return null;
    const sub = loc.subPath ?? '';
    const name = sub !== '' ? (sub.split('/').at(-1) ?? sub) : (folders.find((f) => f.id === loc.id)?.name ?? fallback);
    return { folderId: loc.id, subDir: sub, name };
}

export function useCullViews({ cull, t, prefs, update, toasts, organise, loc, folders, content }: CullViewsDeps) {
    const { open } = cull;
    const request = organise.dialog;
    const closeRequest = organise.closeDialog;
    useEffect(() => {
        if (request?.kind !== 'aiCull') return;
        open({ folderId: request.folderId, subDir: request.subDir, name: request.name });
        closeRequest();
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [request]);

    const setAiHint = content.setAiHint;
    const closeHint = useCallback(() => setAiHint(false), [setAiHint]);
    const target = cullTargetOf(loc, folders, content.baseTitle);
    const button = target && <CullButton c={cull} target={target} t={t} hint={content.aiHint} closeHint={closeHint} />;
    const dialog = cull.dialog && (
        <CullDialog
            key={targetKey(cull.dialog)}
            c={cull}
            target={cull.dialog}
            t={t}
            mode={prefs.aiMode}
            setMode={(aiMode) => update({ aiMode })}
            toast={(text) => toasts.show(text)}
        />
    );
    return { button, dialog };
}
