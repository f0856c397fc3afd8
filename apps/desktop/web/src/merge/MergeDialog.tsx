// The merge dialog: pick another library file, confirm its counts, follow the merge's progress,
// then its report or its failure. The frame that mounts it passes onClose, addNotice and onReload.
import { useEffect, useReducer, useRef } from 'react';
import type { MergePreview } from '../api/contract.gen';
import { api, type MergeDone } from '../api/api';
import { errorText } from '../common/errors';
import { failureOf, REFUSAL, refusalCode } from '../api/refusals';
import { useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';
import { formatCount } from '../common/format';
import './merge.css';

export const MAX_MERGE_ERRORS = 40;

export type { MergePreview };

export type { MergeDone };

export type MergeState =
    | { kind: 'picking' }
    | { kind: 'confirm'; path: string; preview: MergePreview }
    | { kind: 'running'; done: number; total: number }
    | { kind: 'done'; report: MergeDone }
    | { kind: 'error'; key?: string; text: string };

export type MergeAction =
    | { type: 'previewed'; path: string; preview: MergePreview }
    | { type: 'failed'; error: unknown }
    | { type: 'start' }
    | { type: 'progress'; done: number; total: number }
    | { type: 'mergeDone'; payload: MergeDone };

// The text an error shows: "merge.same" for a refusal of this library itself, else its own.
export function errorMessage(error: unknown): { key?: string; text: string } {
    const text = errorText(error);
    return refusalCode(error) === REFUSAL.sameLibrary ? { key: 'merge.same', text } : { text };
}

export function mergeReducer(state: MergeState, action: MergeAction): MergeState {
    switch (action.type) {
        case 'previewed':
            return state.kind === 'picking' ? { kind: 'confirm', path: action.path, preview: action.preview } : state;
        case 'failed':
            return { kind: 'error', ...errorMessage(action.error) };
        case 'start':
            return state.kind === 'confirm' ? { kind: 'running', done: 0, total: state.preview.items } : state;
        case 'progress':
            return state.kind === 'running' ? { kind: 'running', done: action.done, total: action.total } : state;
        case 'mergeDone':
            // Only the merge this dialog started: another window's end must not close a question.
            if (state.kind !== 'running') return state;
            if (action.payload.failed !== undefined && action.payload.failed !== null)
                return { kind: 'error', ...errorMessage(failureOf(action.payload.failed, action.payload.failedCode)) };
            return { kind: 'done', report: action.payload };
    }
}

// The frame of each state: its title key, its width and whether the user may close it.
export function mergeFrame(state: MergeState): { titleKey: string; width?: number; closable: boolean } {
    switch (state.kind) {
        case 'picking':
            return { titleKey: 'merge.title', closable: true };
        case 'confirm':
            return { titleKey: 'merge.confirmTitle', width: 440, closable: true };
        case 'running':
            return { titleKey: 'merge.running', width: 380, closable: false };
        case 'done':
            return { titleKey: 'merge.done', width: 440, closable: true };
        case 'error':
            return { titleKey: 'merge.title', closable: true };
    }
}

// Whole per cent, capped at 100; nothing to do reads as an empty bar.
export function mergePercent(done: number, total: number): number {
    if (total <= 0) return 0;
    return Math.min(100, Math.round((done / total) * 100));
}

interface Props {
    onClose: () => void;
    // Asks the mounting view to reload the sidebar and the gallery.
    onReload: () => void;
}

export function MergeDialog({ onClose, onReload }: Props) {
    const t = useT();
    const [state, dispatch] = useReducer(mergeReducer, { kind: 'picking' } as MergeState);
    const closeRef = useRef(onClose);
    closeRef.current = onClose;

    useEffect(() => {
        let alive = true;
        const offProgress = api.onMergeProgress((p: { done: number; total: number }) => {
            if (alive) dispatch({ type: 'progress', done: p.done, total: p.total });
        });
        const offDone = api.onMergeDone((p: MergeDone) => {
            if (alive) dispatch({ type: 'mergeDone', payload: p });
        });
        api.pickKestaLibrary().then(
            async (path: string | null) => {
                if (!alive) return;
                if (path === null) {
                    closeRef.current();
                    return;
                }
                try {
                    const preview = await api.mergeLibraryPreview({ path });
                    if (alive) dispatch({ type: 'previewed', path, preview });
                } catch (error) {
                    if (alive) dispatch({ type: 'failed', error });
                }
            },
            (error: unknown) => alive && dispatch({ type: 'failed', error }),
        );
        return () => {
            alive = false;
            offProgress();
            offDone();
        };
    }, []);

    const frame = mergeFrame(state);
    const close = () => {
        if (frame.closable) onClose();
    };
    const start = (path: string) => {
        dispatch({ type: 'start' });
        api.mergeLibrary({ path }).catch((error: unknown) => dispatch({ type: 'failed', error }));
    };

    let body = null;
    if (state.kind === 'confirm') {
        body = (
            <>
                <p className="merge-text">
                    {t('merge.confirm', {
                        folders: formatCount(state.preview.folders),
                        items: formatCount(state.preview.items),
                        path: state.path,
                    })}
                </p>
                <div className="modal-buttons">
                    <button className="merge-cancel" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button className="merge-import primary" autoFocus onClick={() => start(state.path)}>
                        {t('merge.importBtn')}
                    </button>
                </div>
            </>
        );
    } else if (state.kind === 'running') {
        body = (
            <>
                <p className="merge-text">
                    {t('merge.runningText', { done: formatCount(state.done), total: formatCount(state.total) })}
                </p>
                <div className="progress-bar">
                    <div className="progress-fill" style={{ width: `${mergePercent(state.done, state.total)}%` }} />
                </div>
            </>
        );
    } else if (state.kind === 'done') {
        const r = state.report;
        const rows: [string, number][] = [
            ['merge.foldersAdded', r.sourceFolders],
            ['merge.itemsImported', r.itemsAdded],
            ['merge.itemsMerged', r.itemsMerged],
            ['merge.vfolders', r.vfolders],
            ['merge.smart', r.smartFolders],
            ['merge.tags', r.tags],
        ];
        body = (
            <>
                <table className="merge-report">
                    <tbody>
                        {rows.map(([key, n]) => (
                            <tr key={key}>
                                <td>{t(key)}</td>
                                <td>{formatCount(n)}</td>
                            </tr>
                        ))}
                    </tbody>
                </table>
                {r.errors.length > 0 && (
                    <pre className="merge-errors">{r.errors.slice(0, MAX_MERGE_ERRORS).join('\n')}</pre>
                )}
                <div className="modal-buttons">
                    <button
                        className="merge-reload primary"
                        onClick={() => {
                            onClose();
                            onReload();
                        }}
                    >
                        {t('merge.reload')}
                    </button>
                </div>
            </>
        );
    } else if (state.kind === 'error') {
        const message = state.key ? t(state.key) : state.text;
        body = (
            <>
                <p className="merge-text merge-error">{message}</p>
                <div className="modal-buttons">
                    <button className="merge-ok primary" onClick={onClose}>
                        {t('common.ok')}
                    </button>
                </div>
            </>
        );
    }
    if (state.kind === 'picking') return null;
    return (
        <Modal title={t(frame.titleKey)} width={frame.width} onClose={close}>
            {body}
        </Modal>
    );
}
