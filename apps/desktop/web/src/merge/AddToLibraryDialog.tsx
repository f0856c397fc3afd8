// The add-to-another-library dialog: the question for the chosen scope, the run, then its summary
// or its failure. The summary line (or the failure) also goes to the notification centre.
import { useState } from 'react';
import type { AddReport } from '../api/contract.gen';
import { api } from '../api/api';
import { errorText } from '../common/errors';
import { useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';
import { formatCount } from '../common/format';
import './merge.css';
import type { OtherLibraryScope } from './otherLibraries';

export const ADD_DIALOG_WIDTH = 420;
export const MAX_ADD_ERRORS = 20;

export type { AddReport };

export type AddState =
    | { kind: 'ask' }
    | { kind: 'running' }
    | { kind: 'done'; report: AddReport }
    | { kind: 'failed'; err: string };

type T = (key: string, values?: Record<string, unknown>) => string;

const QUESTION = { items: 'ol.askItems', vFolder: 'ol.askFolder', tagGroups: 'ol.askTags' } as const;
const HINT = { items: 'ol.noteItems', vFolder: 'ol.noteFolder', tagGroups: 'ol.noteTags' } as const;

export function addFrame(state: AddState): { titleKey: string; width: number; closable: boolean } {
    return { titleKey: 'ol.title', width: ADD_DIALOG_WIDTH, closable: state.kind !== 'running' };
}

// The summary of a run: the scope's line, then " " and the skipped count when some were.
export function addSummary(t: T, scope: OtherLibraryScope['kind'], name: string, lib: string, r: AddReport): string {
    let line: string;
    if (scope === 'items') line = t('ol.doneItems', { n: formatCount(r.itemsAdded + r.itemsMerged), lib });
    else if (scope === 'vFolder')
        line = t('ol.doneFolder', {
            n: formatCount(r.itemsAdded + r.itemsMerged),
            f: formatCount(r.vfolders),
            name,
            lib,
        });
    else line = t('ol.doneTags', { n: formatCount(r.tags), name, lib });
    if (r.errors.length > 0) line += ' ' + t('ol.skipped', { n: formatCount(r.errors.length) });
    return line;
}

interface Props {
    // The target library.
    lib: { name: string; path: string };
    scope: OtherLibraryScope;
    // `{name}` of the question: the number of items, the folder's or the group's name.
    name: string;
    onClose: () => void;
    addNotice: (text: string) => void;
}

export function AddToLibraryDialog({ lib, scope, name, onClose, addNotice }: Props) {
    const t = useT();
    const [state, setState] = useState<AddState>({ kind: 'ask' });
    const frame = addFrame(state);
    const libName = lib.name;

    const run = async () => {
        setState({ kind: 'running' });
        try {
            const report = await api.addToOtherLibrary({ target: lib.path, scope });
            setState({ kind: 'done', report });
            addNotice(addSummary(t, scope.kind, name, libName, report));
        } catch (error) {
            const err = errorText(error);
            setState({ kind: 'failed', err });
            addNotice(t('ol.failed', { lib: libName, err }));
        }
    };
    const openLib = () => {
        onClose();
        api.switchLibrary({ path: lib.path }).catch((error: unknown) =>
            addNotice(t('libmenu.switchErr', { err: errorText(error) })),
        );
    };

    let body;
    if (state.kind === 'ask' || state.kind === 'running') {
        const running = state.kind === 'running';
        body = (
            <>
                <p className="ol-question">{t(QUESTION[scope.kind], { name, lib: libName })}</p>
                <p className="ol-hint">{t(HINT[scope.kind], { lib: libName })}</p>
                <div className="modal-buttons">
                    <button className="ol-cancel" disabled={running} onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button className="ol-add primary" disabled={running} onClick={run}>
                        {t(running ? 'ol.adding' : 'ol.add')}
                    </button>
                </div>
            </>
        );
    } else if (state.kind === 'done') {
        const errors = state.report.errors;
        body = (
            <>
                <p className="ol-summary">{addSummary(t, scope.kind, name, libName, state.report)}</p>
                {errors.length > 0 && (
                    <pre className="ol-errors" style={{ maxHeight: 120, overflow: 'auto' }}>
                        {errors.slice(0, MAX_ADD_ERRORS).join('\n')}
                    </pre>
                )}
                <div className="modal-buttons">
                    <button className="ol-open primary" onClick={openLib}>
                        {t('ol.openLib', { lib: libName })}
                    </button>
                    <button className="ol-close" onClick={onClose}>
                        {t('plugin.close')}
                    </button>
                </div>
            </>
        );
    } else {
        body = (
            <>
                <p className="ol-failed">{t('ol.failed', { lib: libName, err: state.err })}</p>
                <div className="modal-buttons">
                    <button className="ol-close" onClick={onClose}>
                        {t('plugin.close')}
                    </button>
                </div>
            </>
        );
    }
    return (
        <Modal
            title={t(frame.titleKey, { lib: libName })}
            width={frame.width}
            onClose={() => frame.closable && onClose()}
        >
            {body}
        </Modal>
    );
}
