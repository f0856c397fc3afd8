// Where culling plugs into the window: the operations' culling request opens its dialog, the
// toolbar gets the button for the source folder shown, and the dialog is drawn over the regions.
import { useCallback, useEffect } from 'react';
import type { useT } from '../../i18n';
import type { Location } from '../../model/locations';
import type { DialogRequest } from '../../model/operations';
import type { ToastModel } from '../../model/toasts';
import type { Preferences } from '../../prefs/preferences';
import type { Update } from '../../prefs/usePreferences';
import { CullButton } from './CullButton';
import { CullDialog } from './CullDialog';
import { targetKey, type CullController, type CullTarget } from './controller';

export interface CullViewsDeps {
    cull: CullController;
    t: ReturnType<typeof useT>;
    prefs: Preferences;
    update: Update;
    toasts: ToastModel;
    // The operations' dialog request, where a folder's culling is asked for, and its close.
    request: DialogRequest | null;
    closeRequest(): void;
    loc: Location;
    folders: readonly { id: number; name?: string }[];
    // The place's title, the name of a folder the lists do not hold yet.
    baseTitle: string;
    // The first-time hint on the button, and its change.
    aiHint: boolean;
    setAiHint(shown: boolean): void;
}

// The culling target of a place: a source folder or one of its subfolders.
export function cullTargetOf(loc: Location, folders: CullViewsDeps['folders'], fallback: string): CullTarget | null {
    if (loc.kind !== 'folder') return null;
    const sub = loc.subPath ?? '';
    const name = sub !== '' ? (sub.split('/').at(-1) ?? sub) : (folders.find((f) => f.id === loc.id)?.name ?? fallback);
    return { folderId: loc.id, subDir: sub, name };
}

export function useCullViews(deps: CullViewsDeps) {
    const { cull, t, prefs, update, toasts, request, closeRequest, loc, folders, baseTitle, aiHint, setAiHint } = deps;
    const { open } = cull;
    useEffect(() => {
        if (request?.kind !== 'aiCull') return;
        open({ folderId: request.folderId, subDir: request.subDir, name: request.name });
        closeRequest();
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [request]);

    const closeHint = useCallback(() => setAiHint(false), [setAiHint]);
    const target = cullTargetOf(loc, folders, baseTitle);
    const button = target && <CullButton c={cull} target={target} t={t} hint={aiHint} closeHint={closeHint} />;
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
