// The trees' three dialogs: where to move a folder, the auto tags of a folder, and a folder's icon.
import { useMemo, useState, type KeyboardEvent } from 'react';
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { folderTree } from '../../model/FolderPicker';
import { FOLDER_ICON_NAMES, FolderIcon, folderIconName } from '../icons';
import { INDENT_PX } from '../Row';
import { addTagPieces, moveToRows, type VFolder } from './model';
import './trees.css';

export interface MoveToDialogProps {
    folder: VFolder;
    folders: readonly VFolder[];
    // The picked parent (null: the top level).
    onPick: (parentId: number | null) => void;
    onClose: () => void;
}

export function MoveToDialog({ folder, folders, onPick, onClose }: MoveToDialogProps) {
    const t = useT();
    const [search, setSearch] = useState('');
    const tree = useMemo(() => folderTree(folders), [folders]);
    const rows = moveToRows(tree, folders, folder, search);
    const searching = search.trim() !== '';
    const pick = (parentId: number | null) => {
        onClose();
        onPick(parentId);
    };
    return (
        <Modal title={t('sb.moveTo', { name: folder.name ?? '' })} onClose={onClose}>
            <div className="tree-move">
                <input
                    className="field"
                    autoFocus
                    value={search}
                    placeholder={t('picker.search')}
                    onChange={(e) => setSearch(e.target.value)}
                />
                <ul className="tree-move-list" role="listbox">
                    {rows.map((r) =>
                        r.kind === 'top' ? (
                            <li key="top" role="option" aria-selected={false} className="modal-row" onClick={() => pick(null)}>
                                {t('sb.topLevel')}
                            </li>
                        ) : (
                            <li
                                key={r.folder.id}
                                role="option"
                                aria-selected={false}
                                aria-disabled={r.current || undefined}
                                data-id={r.folder.id}
                                className={`modal-row${r.current ? ' disabled' : ''}`}
                                style={searching ? undefined : { paddingLeft: 8 + INDENT_PX * r.depth }}
                                onClick={r.current ? undefined : () => pick(r.folder.id)}
                            >
                                {searching ? r.path : r.folder.name}
                            </li>
                        ),
                    )}
                </ul>
            </div>
        </Modal>
    );
}

export interface AutoTagDialogProps {
    folder: VFolder;
    onSave: (tags: string[]) => void;
    onClose: () => void;
}

export function AutoTagDialog({ folder, onSave, onClose }: AutoTagDialogProps) {
    const t = useT();
    const [tags, setTags] = useState<string[]>(() => (Array.isArray(folder.autoTags) ? folder.autoTags.filter((x) => typeof x === 'string') : []));
    const [text, setText] = useState('');
    const take = () => {
        setTags((list) => addTagPieces(list, text));
        setText('');
    };
    const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
        if (e.key === 'Enter' || e.key === ',') {
            e.preventDefault();
            take();
        }
    };
    return (
        <Modal title={t('m.autoTag')} onClose={onClose}>
            <div className="tree-autotag">
                <label className="modal-muted">{t('scope.folderName')}</label>
                <div className="tree-autotag-name">{folder.name}</div>
                <label className="modal-muted">{t('sb.autoTagging')}</label>
                <div className="tree-chips">
                    {tags.map((tag) => (
                        <span key={tag} className="tree-chip">
                            {tag}
                            <button type="button" aria-label={`× ${tag}`} onClick={() => setTags((list) => list.filter((x) => x !== tag))}>
                                ×
                            </button>
                        </span>
                    ))}
                </div>
                <input className="field" autoFocus value={text} placeholder={t('sb.addTags')} onChange={(e) => setText(e.target.value)} onKeyDown={onKey} />
            </div>
            <div className="modal-foot">
                <button type="button" className="btn" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button
                    type="button"
                    className="btn primary"
                    onClick={() => {
                        onClose();
                        onSave(addTagPieces(tags, text));
                    }}
                >
                    {t('sb.save')}
                </button>
            </div>
        </Modal>
    );
}

export interface IconPickerProps {
    name: string;
    icon: string | null | undefined;
    kind: 'vfolder' | 'smart';
    onPick: (icon: string | null) => void;
    onClose: () => void;
}

export function IconPickerDialog({ name, icon, kind, onPick, onClose }: IconPickerProps) {
    const t = useT();
    const current = folderIconName(icon);
    const pick = (value: string | null) => {
        onClose();
        onPick(value);
    };
    return (
        <Modal title={t('sb.changeIconTitle', { name })} onClose={onClose} width={360}>
            <div className="tree-icons" role="listbox">
                {FOLDER_ICON_NAMES.map((n) => (
                    <button
                        key={n}
                        type="button"
                        role="option"
                        aria-selected={n === current}
                        className={`tree-icon${n === current ? ' on' : ''}`}
                        title={n}
                        data-icon-name={n}
                        onClick={() => pick(n)}
                    >
                        <FolderIcon name={n} kind={kind} size={20} />
                    </button>
                ))}
            </div>
            <div className="modal-foot">
                <button type="button" className="btn" disabled={current === null} onClick={() => pick(null)}>
                    {t('sb.removeIcon')}
                </button>
                <button type="button" className="btn primary" onClick={onClose}>
                    {t('plugin.close')}
                </button>
            </div>
        </Modal>
    );
}
