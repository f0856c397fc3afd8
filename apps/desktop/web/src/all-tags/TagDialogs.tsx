// The page's dialogs: renaming, merging and removing tags, removing a group, and the bulk rename
// with its confirmation.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useT } from '../i18n';
import { formatCount } from '../common/format';
import { Modal } from '../shortcuts/Modal';
import { bulkRename } from './logic';

export const BULK_DIALOG_WIDTH = 460;

// A field that starts with its text selected.
function useSelectedField() {
    const ref = useRef<HTMLInputElement>(null);
    useEffect(() => {
        ref.current?.focus();
        ref.current?.select();
    }, []);
    return ref;
}

function useFocused<E extends HTMLElement>() {
    const ref = useRef<E>(null);
    useEffect(() => ref.current?.focus(), []);
    return ref;
}

export interface NameDialogProps {
    mode: 'rename' | 'merge';
    // The tag to rename, or the tags to merge (in selection order).
    names: readonly string[];
    onDone(value: string): void;
    onClose(): void;
}

// Rename and merge: one field, pre-filled with the (first) name.
export function NameDialog({ mode, names, onDone, onClose }: NameDialogProps) {
    const t = useT();
    const [value, setValue] = useState(names[0] ?? '');
    const field = useSelectedField();
    const trimmed = value.trim();
    const run = () => {
        if (trimmed !== '') onDone(trimmed);
    };
    const onKey = (e: ReactKeyboardEvent) => {
        if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
        e.preventDefault();
        run();
    };
    const rename = mode === 'rename';
    return (
        <Modal title={rename ? t('tags.renameTag') : t('tags.mergeN', { n: names.length })} onClose={onClose}>
            <div className="at-dialog" data-dialog={mode}>
                <p className="at-dialog-text">{rename ? t('tags.enterNew') : t('tags.enterMerge')}</p>
                <input ref={field} className="field at-dialog-field" value={value} onChange={(e) => setValue(e.target.value)} onKeyDown={onKey} />
                <div className="modal-foot">
                    <button type="button" className="btn" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button type="button" className="btn primary" disabled={trimmed === ''} onClick={run}>
                        {rename ? t('tags.rename') : t('tags.mergeBtn')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}

export interface RemoveDialogProps {
    names: readonly string[];
    // The sum of the tags' item counts.
    items: number;
    onDone(): void;
    onClose(): void;
}

export function RemoveTagsDialog({ names, items, onDone, onClose }: RemoveDialogProps) {
    const t = useT();
    const button = useFocused<HTMLButtonElement>();
    const what = names.length === 1 ? `“${names[0]}”` : t('tags.nTags', { n: formatCount(names.length) });
    return (
        <Modal title={t('tags.removeTitle')} onClose={onClose}>
            <div className="at-dialog" data-dialog="remove">
                <p className="at-dialog-text">{t('tags.confirmRemove', { what, n: formatCount(items) })}</p>
                <div className="modal-foot">
                    <button type="button" className="btn" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button type="button" className="btn primary" ref={button} onClick={onDone}>
                        {t('m.remove')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}

export function RemoveGroupDialog({ onDone, onClose }: { onDone(): void; onClose(): void }) {
    const t = useT();
    const button = useFocused<HTMLButtonElement>();
    return (
        <Modal title={t('tags.removeGroupTitle')} onClose={onClose}>
            <div className="at-dialog" data-dialog="removeGroup">
                <p className="at-dialog-text">{t('tags.confirmRemoveGroup')}</p>
                <div className="modal-foot">
                    <button type="button" className="btn" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button type="button" className="btn primary" ref={button} onClick={onDone}>
                        {t('tags.removeGroupTitle')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}

const TOKENS = [
    ['tags.fmtDate', '$D'],
    ['tags.fmtIndex', '%NN'],
    ['tags.fmtOrig', '$O'],
] as const;

export interface BulkRenameDialogProps {
    names: readonly string[];
    onDone(renames: [string, string][]): void;
    onClose(): void;
    // The clock of "$D"; tests fix it.
    now?: () => Date;
}

export function BulkRenameDialog({ names, onDone, onClose, now = () => new Date() }: BulkRenameDialogProps) {
    const t = useT();
    const [find, setFind] = useState('');
    const [replace, setReplace] = useState('');
    const [format, setFormat] = useState('');
    const [start, setStart] = useState('1');
    const [confirming, setConfirming] = useState(false);
    const findField = useFocused<HTMLInputElement>();
    const result = bulkRename(names, find, replace, format, start, now());
    const n = result.renames.length;

    return (
        <>
            <Modal title={t('tags.renameItemsTitle', { n: formatCount(names.length) })} width={BULK_DIALOG_WIDTH} onClose={onClose}>
                <div className="at-dialog at-bulk" data-dialog="bulk">
                    <input ref={findField} className="field" placeholder={t('tags.find')} value={find} onChange={(e) => setFind(e.target.value)} data-field="find" />
                    <input className="field" placeholder={t('tags.replace')} value={replace} onChange={(e) => setReplace(e.target.value)} data-field="replace" />
                    <input className="field" placeholder={t('tags.format')} value={format} onChange={(e) => setFormat(e.target.value)} data-field="format" />
                    <div className="at-bulk-tokens">
                        {TOKENS.map(([key, token]) => (
                            <button key={token} type="button" className="btn" onClick={() => setFormat((f) => f + token)}>
                                {t(key)}
                            </button>
                        ))}
                    </div>
                    <label className="at-bulk-start">
                        <span>{t('tags.startAt')}</span>
                        <input className="field" type="number" value={start} onChange={(e) => setStart(e.target.value)} data-field="start" />
                    </label>
                    <div className="at-bulk-preview">
                        <div className="at-bulk-title">{t('tags.preview')}</div>
                        <table>
                            <thead>
                                <tr>
                                    <th>{t('tags.fmtOrig')}</th>
                                    <th>{t('tags.newName')}</th>
                                </tr>
                            </thead>
                            <tbody>
                                {result.rows.map((r, i) => (
                                    <tr key={i} className={r.changed ? 'changed' : undefined} data-changed={r.changed || undefined}>
                                        <td>{r.from}</td>
                                        <td>{r.to}</td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                    </div>
                    <div className="modal-foot">
                        <button type="button" className="btn" onClick={onClose}>
                            {t('common.cancel')}
                        </button>
                        <button type="button" className="btn primary" disabled={n === 0} onClick={() => setConfirming(true)}>
                            {t('tags.rename')}
                        </button>
                    </div>
                </div>
            </Modal>
            {confirming && <ConfirmBulk n={n} onDone={() => onDone(result.renames)} onClose={() => setConfirming(false)} />}
        </>
    );
}

function ConfirmBulk({ n, onDone, onClose }: { n: number; onDone(): void; onClose(): void }) {
    const t = useT();
    const button = useFocused<HTMLButtonElement>();
    return (
        <Modal title={t('tags.rename')} onClose={onClose}>
            <div className="at-dialog" data-dialog="confirmRename">
                <p className="at-dialog-text">{t('tags.confirmRename', { n: formatCount(n) })}</p>
                <div className="modal-foot">
                    <button type="button" className="btn" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button type="button" className="btn primary" ref={button} onClick={onDone}>
                        {t('tags.rename')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}
