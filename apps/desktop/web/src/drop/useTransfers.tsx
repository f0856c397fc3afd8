// The copy-and-move flow: items dropped on a source folder, or sent there by "Copy to…" and
// "Move to…", are checked, confirmed in a dialog when the mode is not decided, and transferred.
import { useRef, useState, type ReactNode } from 'react';
import { api } from '../api/api';
import { errorText } from '../common/errors';
import { formatCount } from '../common/format';
import { translate, useT } from '../i18n';
import type { ToastAction } from '../model/toasts';
import type { Location, SourceFolder } from '../model/locations';
import type { Preferences } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import { Modal } from '../shortcuts/Modal';
import './drop.css';
import { lastSegment } from './plan';
import {
    notInDest,
    readTransferReport,
    shortDest,
    transferErrorText,
    transferRefusalKind,
    transferRequest,
    transferTarget,
    transferToastText,
    type TransferMode,
    type TransferRequest,
} from './transfer';

export const COPY_MOVE_DIALOG_WIDTH = 460;

export interface TransferDeps {
    prefs: Preferences;
    update: Update;
    folders: readonly SourceFolder[];
    toast(text: string, action?: ToastAction): void;
    navigate(loc: Location): void;
    reloadList(): void;
    // The file path of a loaded item, to leave out those already in the destination.
    pathOf(id: number): string | undefined;
}

const online = (f: SourceFolder) => f.online !== false;

export function useTransfers(deps: TransferDeps) {
    const [asking, setAsking] = useState<{ req: TransferRequest; mode: TransferMode } | null>(null);
    const latest = useRef(deps);
    latest.current = deps;

    const run = async (req: TransferRequest, mode: TransferMode) => {
        const d = latest.current;
        try {
            const report = readTransferReport(await api.transferItems({ dest: req.dest, ids: req.ids, mode }));
            const place: Location = req.subPath ? { kind: 'folder', id: req.folder.id, subPath: req.subPath } : { kind: 'folder', id: req.folder.id };
            const action =
                report.done > 0 ? { label: translate('notify.view'), run: () => latest.current.navigate(place) } : undefined;
            d.toast(transferToastText(report, mode, req.name), action);
        } catch (err) {
            d.toast(transferErrorText(errorText(err), transferRefusalKind(err), req.name));
        }
        latest.current.reloadList();
    };

    // The checks before anything is sent, then the dialog or the transfer itself.
    const request = (folder: SourceFolder, subPath: string | null, ids: readonly number[], mode: 'ask' | TransferMode, preselect?: TransferMode) => {
        const d = latest.current;
        const req = transferRequest(folder, subPath, ids);
        if (!online(folder)) return d.toast(translate('cps.offline', { name: req.name }));
        req.ids = notInDest(req.ids, req.dest, d.pathOf);
        if (req.ids.length === 0) return d.toast(translate('cps.sameFolder'));
        if (preselect) return setAsking({ req, mode: preselect });
        if (mode === 'ask') return setAsking({ req, mode: 'copy' });
        void run(req, mode);
    };

    // Items dropped on a source folder or one of its subfolders. `mode` is what the keys held at
    // the drop decided; without one the system's modifier state, then the preference decide.
    const dropOnSource = async (folder: SourceFolder, subPath: string | null, ids: readonly number[], mode?: TransferMode | null) => {
        let chosen: 'ask' | TransferMode | null = mode ?? null;
        if (chosen === null) {
            try {
                const held = await api.dropModifier();
                if (held === 'copy' || held === 'move') chosen = held;
            } catch {
                // No modifier state to read: the preference decides.
            }
        }
        request(folder, subPath, ids, chosen ?? latest.current.prefs.dropToSource ?? 'ask');
    };

    // "Copy to…" and "Move to…": a folder on disk, which must lie in a source folder.
    const copyOrMoveTo = async (mode: TransferMode, ids: readonly number[]) => {
        let picked: unknown;
        try {
            picked = await api.pickFolder();
        } catch {
            picked = null;
        }
        if (typeof picked !== 'string' || picked === '') return;
        const target = transferTarget(picked, latest.current.folders);
        if (!target) return latest.current.toast(translate('cps.outside', { name: lastSegment(picked) }));
        request(target.folder, target.subPath, ids, mode, mode);
    };

    const overlays: ReactNode = asking && (
        <CopyMoveDialog
            request={asking.req}
            mode={asking.mode}
            onCancel={() => setAsking(null)}
            onConfirm={(mode, remember) => {
                const req = asking.req;
                setAsking(null);
                if (remember) latest.current.update({ dropToSource: mode });
                void run(req, mode);
            }}
        />
    );

    return { dropOnSource, copyOrMoveTo, overlays };
}

export interface CopyMoveDialogProps {
    request: TransferRequest;
    mode: TransferMode;
    onConfirm(mode: TransferMode, remember: boolean): void;
    onCancel(): void;
}

export function CopyMoveDialog({ request, mode: initial, onConfirm, onCancel }: CopyMoveDialogProps) {
    const t = useT();
    const [mode, setMode] = useState<TransferMode>(initial);
    const [remember, setRemember] = useState(false);
    const card = (m: TransferMode) => (
        <button type="button" className={`cps-card${mode === m ? ' chosen' : ''}`} data-mode={m} aria-pressed={mode === m} onClick={() => setMode(m)}>
            <strong>{t(m === 'copy' ? 'cps.copy' : 'cps.move')}</strong>
            <span className="cps-hint">{t(m === 'copy' ? 'cps.copyHint' : 'cps.moveHint')}</span>
        </button>
    );
    return (
        <Modal title={t('cps.title', { n: formatCount(request.ids.length), name: request.name })} width={COPY_MOVE_DIALOG_WIDTH} onClose={onCancel}>
            <p className="cps-dest" title={request.dest}>
                {shortDest(request.dest)}
            </p>
            <div className="cps-cards">
                {card('copy')}
                {card('move')}
            </div>
            <label className="drop-remember">
                <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
                {t('cps.remember')}
            </label>
            <p className="cps-note">{t('cps.note')}</p>
            <div className="modal-foot">
                <button type="button" className="btn" onClick={onCancel}>
                    {t('common.cancel')}
                </button>
                <button type="button" className="btn primary" data-confirm={mode} onClick={() => onConfirm(mode, remember)}>
                    {t(mode === 'copy' ? 'cps.copy' : 'cps.move')}
                </button>
            </div>
        </Modal>
    );
}
