// The small dialog that chooses a virtual folder to add items to ("add") or a place to go to
// ("goto"): a search over folder paths, the keys of a list, and a create entry in "add".
import { useEffect, useMemo, useRef, useState } from 'react';
import { fold } from '../common/fold';
import { formatCount } from '../common/format';
import { useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';
import type { SourceFolder, VirtualFolder } from './locations';
import './folder-picker.css';

export type PickerMode = 'add' | 'goto';

export interface FolderPickerProps {
    mode: PickerMode;
    vfolders: readonly VirtualFolder[];
    folders: readonly SourceFolder[];
    // Items to add (mode "add").
    count: number;
    onPickVFolder: (folder: VirtualFolder) => void;
    onPickFolder: (folder: SourceFolder) => void;
    onCreate: (name: string) => void;
    onClose: () => void;
}

export type PickerEntry =
    | { kind: 'vfolder'; folder: VirtualFolder; depth: number; path: string }
    | { kind: 'folder'; folder: SourceFolder }
    | { kind: 'create'; name: string };

const order = (a: VirtualFolder, b: VirtualFolder) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0) || a.id - b.id;

// The virtual folders depth first, each with its depth and the " / " path of its names. A folder
// whose parent is not in the list stands at the top; a cycle is cut where it closes.
export function folderTree(vfolders: readonly VirtualFolder[]): { folder: VirtualFolder; depth: number; path: string }[] {
    const ids = new Set(vfolders.map((f) => f.id));
    const children = new Map<number | null, VirtualFolder[]>();
    for (const f of vfolders) {
        const parent = f.parentId !== null && f.parentId !== undefined && ids.has(f.parentId) ? f.parentId : null;
        const list = children.get(parent) ?? [];
        list.push(f);
        children.set(parent, list);
    }
    const out: { folder: VirtualFolder; depth: number; path: string }[] = [];
    const seen = new Set<number>();
    const walk = (parent: number | null, depth: number, prefix: string) => {
        for (const f of [...(children.get(parent) ?? [])].sort(order)) {
            if (seen.has(f.id)) continue;
            seen.add(f.id);
            const path = prefix === '' ? (f.name ?? '') : `${prefix} / ${f.name ?? ''}`;
            out.push({ folder: f, depth, path });
            walk(f.id, depth + 1, path);
        }
    };
    walk(null, 0, '');
    return out;
}

export function pickerEntries(
    mode: PickerMode,
    text: string,
    vfolders: readonly VirtualFolder[],
    folders: readonly SourceFolder[],
): PickerEntry[] {
    const trimmed = text.trim();
    const q = fold(trimmed);
    const tree = folderTree(vfolders);
    const entries: PickerEntry[] = tree
        .filter((e) => q === '' || fold(e.path).includes(q))
        .map((e) => ({ kind: 'vfolder', ...e }));
    if (mode === 'goto') {
        for (const f of folders) if (fold(f.name ?? '').includes(q)) entries.push({ kind: 'folder', folder: f });
    }
    if (mode === 'add' && trimmed !== '' && !vfolders.some((f) => fold(f.name ?? '') === q))
        entries.push({ kind: 'create', name: trimmed });
    return entries;
}

export function FolderPicker({ mode, vfolders, folders, count, onPickVFolder, onPickFolder, onCreate, onClose }: FolderPickerProps) {
    const t = useT();
    const [text, setText] = useState('');
    const [active, setActive] = useState(0);
    const input = useRef<HTMLInputElement>(null);
    const list = useRef<HTMLUListElement>(null);
    const entries = useMemo(() => pickerEntries(mode, text, vfolders, folders), [mode, text, vfolders, folders]);
    const searching = text.trim() !== '';

    useEffect(() => input.current?.focus(), []);
    useEffect(() => {
        list.current?.querySelector<HTMLElement>('[data-active="true"]')?.scrollIntoView?.({ block: 'nearest' });
    }, [active]);

    // The picker closes before the chosen work starts.
    const take = (e: PickerEntry | undefined) => {
        if (!e) return;
        onClose();
        if (e.kind === 'vfolder') onPickVFolder(e.folder);
        else if (e.kind === 'folder') onPickFolder(e.folder);
        else onCreate(e.name);
    };

    const onKey = (e: React.KeyboardEvent) => {
        if (e.key === 'ArrowDown') {
            e.preventDefault();
            setActive((i) => Math.min(entries.length - 1, i + 1));
        } else if (e.key === 'ArrowUp') {
            e.preventDefault();
            setActive((i) => Math.max(0, i - 1));
        } else if (e.key === 'Enter') {
            e.preventDefault();
            take(entries[active]);
        }
    };

    return (
        <Modal title={mode === 'add' ? t('picker.addTitle', { n: count }) : t('picker.gotoTitle')} onClose={onClose} width={420}>
            <div className="folder-picker" data-mode={mode}>
                <input
                    ref={input}
                    className="fp-search"
                    value={text}
                    placeholder={t(mode === 'add' ? 'picker.searchCreate' : 'picker.search')}
                    onChange={(e) => {
                        setText(e.target.value);
                        setActive(0);
                    }}
                    onKeyDown={onKey}
                />
                {entries.length === 0 ? (
                    <p className="fp-none">{t('picker.none')}</p>
                ) : (
                    <ul className="fp-list" ref={list} role="listbox">
                        {entries.map((e, i) => (
                            <li
                                key={e.kind === 'create' ? 'create' : `${e.kind}:${e.folder.id}`}
                                role="option"
                                aria-selected={i === active}
                                data-active={i === active}
                                data-kind={e.kind}
                                className={`fp-entry${i === active ? ' active' : ''}${e.kind === 'folder' && e.folder.online === false ? ' offline' : ''}`}
                                style={e.kind === 'vfolder' && !searching ? { paddingLeft: 6 + 14 * e.depth } : undefined}
                                onMouseEnter={() => setActive(i)}
                                onMouseDown={(ev) => ev.preventDefault()}
                                onClick={() => take(e)}
                            >
                                {e.kind === 'create' ? (
                                    <span className="fp-name">{t('picker.create', { name: e.name })}</span>
                                ) : e.kind === 'vfolder' ? (
                                    <>
                                        <span className="fp-name">{searching ? e.path : e.folder.name}</span>
                                        <span className="fp-count">{formatCount(e.folder.itemCount ?? 0)}</span>
                                    </>
                                ) : (
                                    <>
                                        <span className="fp-name">{e.folder.name}</span>
                                        <span className="fp-count">{formatCount(Number(e.folder.itemCount ?? 0))}</span>
                                    </>
                                )}
                            </li>
                        ))}
                    </ul>
                )}
            </div>
        </Modal>
    );
}
