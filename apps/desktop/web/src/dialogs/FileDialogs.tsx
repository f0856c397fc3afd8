// Serve mode's open, save and folder choosers, drawn by the page in the interface's style.
import { useLayoutEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { useT } from '../i18n';
import type { DialogOptions, FolderEntry, FolderListing, FolderSource } from '../transport';
import { FolderBrowser, joinPath, parentOf, rememberFolder } from './FolderBrowser';
import './dialogs.css';

export interface ChooserProps {
    options: DialogOptions;
    folders: FolderSource;
    // The answer as the application's dialogs give it; null when cancelled.
    onDone: (answer: unknown) => void;
}

// Escape cancels before any other handler of the page sees it, from the frame the dialog first
// shows in: a deferred effect would leave a quick press on a loaded machine unheard.
export function useEscape(onCancel: () => void) {
    const ref = useRef(onCancel);
    ref.current = onCancel;
    useLayoutEffect(() => {
        const onKey = (e: KeyboardEvent) => {
            if (e.key !== 'Escape') return;
            e.stopImmediatePropagation();
            e.preventDefault();
            ref.current();
        };
        window.addEventListener('keydown', onKey, { capture: true });
        return () => window.removeEventListener('keydown', onKey, { capture: true });
    }, []);
}

export function DialogFrame(props: {
    title: string;
    wide?: boolean;
    className?: string;
    onSubmit: () => void;
    children: ReactNode;
}) {
    const submit = (e: FormEvent) => {
        e.preventDefault();
        props.onSubmit();
    };
    return (
        <div className="fd-backdrop">
            <form
                className={['fd-dialog', props.wide ? 'wide' : '', props.className ?? ''].filter(Boolean).join(' ')}
                role="dialog"
                aria-modal="true"
                aria-label={props.title}
                onSubmit={submit}
            >
                <h2>{props.title}</h2>
                {props.children}
            </form>
        </div>
    );
}

function Buttons({ ok, disabled, onCancel }: { ok: string; disabled?: boolean; onCancel: () => void }) {
    const t = useT();
    return (
        <div className="fd-buttons">
            <button type="button" onClick={onCancel}>
                {t('common.cancel')}
            </button>
            <button type="submit" className="fd-ok" disabled={disabled}>
                {ok}
            </button>
        </div>
    );
}

function startOf(options: DialogOptions, save: boolean): string | undefined {
    const p = options.defaultPath;
    if (!p) return undefined;
    if (!save) return p;
    const cut = p.lastIndexOf('/');
    return cut > 0 ? p.slice(0, cut) : undefined;
}

function matcher(options: DialogOptions, filter: number): (e: FolderEntry) => boolean {
    const f = options.filters?.[filter];
    if (!f || f.extensions.length === 0 || f.extensions.includes('*')) return () => true;
    const exts = f.extensions.map((x) => x.toLowerCase());
    return (e) => {
        const dot = e.name.lastIndexOf('.');
        return dot > 0 && exts.includes(e.name.slice(dot + 1).toLowerCase());
    };
}

function FilterChoice({ options, value, onChange }: { options: DialogOptions; value: number; onChange: (i: number) => void }) {
    const t = useT();
    const filters = options.filters ?? [];
    if (filters.length === 0) return null;
    return (
        <select className="fd-filter" value={value} onChange={(e) => onChange(Number(e.target.value))}>
            {filters.map((f, i) => (
                <option key={i} value={i}>
                    {f.name} ({f.extensions.map((x) => '*.' + x).join(', ')})
                </option>
            ))}
            <option value={filters.length}>{t('fd.allFiles')}</option>
        </select>
    );
}

export function OpenDialog({ options, folders, onDone }: ChooserProps) {
    const t = useT();
    const [filter, setFilter] = useState(0);
    const [folder, setFolder] = useState<FolderListing | null>(null);
    const [selected, setSelected] = useState<FolderEntry | null>(null);
    useEscape(() => onDone(null));
    const answer = (path: string) => {
        rememberFolder(parentOf(path));
        onDone(options.multiple ? [path] : path);
    };
    const submit = () => {
        if (folder && selected) {
            const path = joinPath(folder.path, selected.name);
            if (selected.kind === 'folder') return; // double click walks in
            answer(path);
        }
    };
    return (
        <DialogFrame title={options.title || t('fd.openTitle')} wide onSubmit={submit}>
            <FolderBrowser
                folders={folders}
                start={startOf(options, false)}
                accept={matcher(options, filter)}
                selected={selected?.name ?? null}
                onSelect={setSelected}
                onChoose={answer}
                onFolder={setFolder}
                onTypedFile={(path) => {
                    answer(path);
                    return true;
                }}
                focusPath
            />
            <div className="fd-foot">
                <FilterChoice options={options} value={filter} onChange={setFilter} />
                <Buttons ok={t('fd.open')} disabled={!selected || selected.kind === 'folder'} onCancel={() => onDone(null)} />
            </div>
        </DialogFrame>
    );
}

export function FolderDialog({ options, folders, onDone }: ChooserProps) {
    const t = useT();
    const [folder, setFolder] = useState<FolderListing | null>(null);
    const [selected, setSelected] = useState<FolderEntry | null>(null);
    useEscape(() => onDone(null));
    // The folder shown, or the sub-folder picked in it.
    const submit = () => {
        if (!folder) return;
        const path = selected?.kind === 'folder' ? joinPath(folder.path, selected.name) : folder.path;
        rememberFolder(path);
        onDone(options.multiple ? [path] : path);
    };
    return (
        <DialogFrame title={options.title || t('fd.folderTitle')} wide onSubmit={submit}>
            <FolderBrowser
                folders={folders}
                start={startOf(options, false)}
                accept={null}
                selected={selected?.name ?? null}
                onSelect={setSelected}
                onChoose={() => {}}
                onFolder={setFolder}
                focusPath
            />
            <div className="fd-foot">
                <span />
                <Buttons ok={t('fd.choose')} disabled={!folder} onCancel={() => onDone(null)} />
            </div>
        </DialogFrame>
    );
}

export function SaveDialog({ options, folders, onDone }: ChooserProps) {
    const t = useT();
    const given = options.defaultPath ?? '';
    const [name, setName] = useState(given.slice(given.lastIndexOf('/') + 1));
    const [folder, setFolder] = useState<FolderListing | null>(null);
    const [selected, setSelected] = useState<FolderEntry | null>(null);
    useEscape(() => onDone(null));
    const clean = name.trim();
    const valid = clean !== '' && !clean.includes('/') && clean !== '.' && clean !== '..';
    const submit = () => {
        if (!folder || !valid) return;
        rememberFolder(folder.path);
        onDone(joinPath(folder.path, clean));
    };
    return (
        <DialogFrame title={options.title || t('fd.saveTitle')} wide onSubmit={submit}>
            <label className="fd-name-field">
                {t('fd.fileName')}
                <input value={name} spellCheck={false} autoComplete="off" autoFocus onChange={(e) => setName(e.target.value)} />
            </label>
            <FolderBrowser
                folders={folders}
                start={startOf(options, true)}
                accept={matcher(options, 0)}
                selected={selected?.name ?? null}
                onSelect={(e) => {
                    setSelected(e);
                    if (e && e.kind !== 'folder') setName(e.name);
                }}
                onChoose={(path) => {
                    rememberFolder(parentOf(path));
                    onDone(path);
                }}
                onFolder={setFolder}
            />
            <div className="fd-foot">
                <span />
                <Buttons ok={t('fd.save')} disabled={!folder || !valid} onCancel={() => onDone(null)} />
            </div>
        </DialogFrame>
    );
}
