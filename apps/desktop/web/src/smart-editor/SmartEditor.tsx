// The dialog in which a smart folder is made or its name and rules changed: groups of rule rows,
// a live count of what the rules match, and the name and rule tree handed to the window to save.
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { api } from '../api/api';
import type { SmartNode as ContractSmartNode } from '../api/contract.gen';
import { formatCount } from '../common/format';
import { useT } from '../i18n';
import { folderTree } from '../model/FolderPicker';
import type { SmartFolder, VirtualFolder } from '../model/locations';
import { Modal } from '../shortcuts/Modal';
import {
    FIELDS,
    OPERATORS,
    SHAPES,
    fieldDef,
    formToTree,
    isKept,
    newGroup,
    newRow,
    takesValue,
    treeToForm,
    withField,
    withOperator,
    type FormEntry,
    type FormGroup,
    type FormRow,
    type SmartForm,
    type SmartNode,
} from './smartForm';
import './smart-editor.css';

export const SMART_EDITOR_WIDTH = 680;
export const COUNT_DELAY_MS = 300;
const NAME_LIMIT = 1024;
// What the colour well shows before a colour is picked.
const UNPICKED_COLOR = '#ff0000';
const NBSP2 = '\u00a0\u00a0';

export interface SmartEditorProps {
    // None for a new folder.
    folder: SmartFolder | null;
    vfolders: readonly VirtualFolder[];
    tagNames: readonly string[];
    onSave(name: string, rules: SmartNode): void;
    onClose(): void;
}

interface Album {
    id: number;
    title: string;
}

function liveAlbums(answer: unknown): Album[] {
    if (!Array.isArray(answer)) return [];
    return answer
        .filter((a) => a && typeof a.id === 'number' && a.status !== 'deleted')
        .map((a) => ({ id: a.id as number, title: typeof a.title === 'string' ? a.title : '' }))
        .sort((x, y) => x.title.localeCompare(y.title));
}

function Sign({ plus }: { plus: boolean }) {
    return (
        <svg width={14} height={14} viewBox="0 0 16 16" stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" aria-hidden="true">
            <path d={plus ? 'M8 3v10 M3 8h10' : 'M3 8h10'} />
        </svg>
    );
}

function SignButton({ plus, tip, onClick }: { plus: boolean; tip: string; onClick(): void }) {
    return (
        <button type="button" className="se-sign" title={tip} aria-label={tip} onClick={onClick}>
            <Sign plus={plus} />
        </button>
    );
}

export function SmartEditor({ folder, vfolders, tagNames, onSave, onClose }: SmartEditorProps) {
    const t = useT();
    const [name, setName] = useState(() => (folder && typeof folder.name === 'string' ? folder.name : ''));
    const [form, setForm] = useState<SmartForm>(() => treeToForm(folder?.rules ?? null));
    const [count, setCount] = useState<number | null>(null);
    const [albums, setAlbums] = useState<Album[]>([]);
    const nameRef = useRef<HTMLInputElement>(null);
    const sent = useRef(0);
    const opened = useRef(false);
    const tagList = useId();

    useEffect(() => nameRef.current?.focus(), []);

    useEffect(() => {
        let live = true;
        api.dorskAlbums(false).then(
            (answer: unknown) => live && setAlbums(liveAlbums(answer)),
            () => {},
        );
        return () => {
            live = false;
        };
    }, []);

    // Every change hides the count and asks again after a pause; only the newest request's answer
    // is shown. The first request goes out at once.
    useEffect(() => {
        setCount(null);
        const n = ++sent.current;
        const ask = () => {
            api.countSmartRules({ rules: formToTree(form) as ContractSmartNode }).then(
                (answer: unknown) => {
                    if (n === sent.current && typeof answer === 'number') setCount(answer);
                },
                () => {},
            );
        };
        if (!opened.current) {
            opened.current = true;
            ask();
            return;
        }
        const timer = setTimeout(ask, COUNT_DELAY_MS);
        return () => clearTimeout(timer);
    }, [form]);

    const folderEntries = useMemo(() => folderTree(vfolders), [vfolders]);

    const setGroups = (change: (groups: FormGroup[]) => FormGroup[]) => setForm((f) => ({ ...f, groups: change(f.groups) }));
    const setGroup = (gi: number, change: (g: FormGroup) => FormGroup) =>
        setGroups((groups) => groups.map((g, i) => (i === gi ? change(g) : g)));
    const setRows = (gi: number, change: (rows: FormEntry[]) => FormEntry[]) => setGroup(gi, (g) => ({ ...g, rows: change(g.rows) }));
    const setRow = (gi: number, ri: number, change: (r: FormRow) => FormRow) =>
        setRows(gi, (rows) => rows.map((r, i) => (i === ri && !isKept(r) ? change(r) : r)));

    const save = () => onSave(name.trim() || t('se.untitled'), formToTree(form));

    const rows: RowContext = { t, folderEntries, albums, tagList, setRow, setRows };

    return (
        <Modal title={t(folder ? 'se.editRules' : 'se.newSmart')} onClose={onClose} width={SMART_EDITOR_WIDTH}>
            <div className="smart-editor" data-region="smart-editor">
                <label className="se-name">
                    <span>{t('se.name')}</span>
                    <input
                        ref={nameRef}
                        className="field"
                        maxLength={NAME_LIMIT}
                        spellCheck={false}
                        value={name}
                        onChange={(e) => setName(e.target.value)}
                    />
                </label>
                <div className="modal-muted">{t('se.hint')}</div>
                <div className="se-groups">
                    {form.groups.length === 0 && <SignButton plus tip={t('se.addGroup')} onClick={() => setGroups(() => [newGroup()])} />}
                    {form.groups.map((g, gi) => (
                        <div key={gi} className="se-group">
                            <div className="se-group-head">
                                <span>{t(gi === 0 ? 'se.match' : 'se.and')}</span>
                                <select
                                    className="field se-mode"
                                    value={g.mode}
                                    onChange={(e) => setGroup(gi, (x) => ({ ...x, mode: e.target.value === 'any' ? 'any' : 'all' }))}
                                >
                                    <option value="all">{t('se.all')}</option>
                                    <option value="any">{t('se.any')}</option>
                                </select>
                                <span>{t('se.ofFollowing')}</span>
                                <select
                                    className="field se-truth"
                                    value={g.truth ? 'true' : 'false'}
                                    onChange={(e) => setGroup(gi, (x) => ({ ...x, truth: e.target.value === 'true' }))}
                                >
                                    <option value="true">{t('se.true')}</option>
                                    <option value="false">{t('se.false')}</option>
                                </select>
                                <span className="se-group-buttons">
                                    <SignButton plus={false} tip={t('se.removeGroup')} onClick={() => setGroups((gs) => gs.filter((_, i) => i !== gi))} />
                                    <SignButton plus tip={t('se.addGroup')} onClick={() => setGroups((gs) => insertAfter(gs, gi, newGroup()))} />
                                </span>
                            </div>
                            {g.rows.map((r, ri) => ruleRow(rows, gi, ri, r))}
                        </div>
                    ))}
                </div>
                <datalist id={tagList}>
                    {tagNames.map((n) => (
                        <option key={n} value={n} />
                    ))}
                </datalist>
                <div className="modal-foot se-foot">
                    <span className="se-count" data-region="smart-count">
                        {count !== null ? t('se.found', { n: formatCount(count) }) : ''}
                    </span>
                    <button type="button" className="btn" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button type="button" className="btn primary se-save" onClick={save}>
                        {t(folder ? 'sb.save' : 'se.create')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}

const insertAfter = <T,>(list: T[], at: number, item: T) => [...list.slice(0, at + 1), item, ...list.slice(at + 1)];

// What a rule's row reads and changes of the editor.
interface RowContext {
    t: ReturnType<typeof useT>;
    folderEntries: ReturnType<typeof folderTree>;
    albums: Album[];
    tagList: string;
    setRow(gi: number, ri: number, change: (r: FormRow) => FormRow): void;
    setRows(gi: number, change: (rows: FormEntry[]) => FormEntry[]): void;
}

// The value fields of a rule, as its field's kind and its operator want them.
function valueEditor({ t, folderEntries, albums, tagList, setRow }: RowContext, gi: number, ri: number, row: FormRow) {
    const def = fieldDef(row.field);
    if (!def || !takesValue(row.op)) return null;
    const setA = (a: string) => setRow(gi, ri, (r) => ({ ...r, a }));
    const setB = (b: string) => setRow(gi, ri, (r) => ({ ...r, b }));
    const between = row.op === 'between';
    switch (def.kind) {
        case 'folders':
            return (
                <select className="field se-value" value={row.a} onChange={(e) => setA(e.target.value)}>
                    <option value="">{t('se.selectFolder')}</option>
                    {folderEntries.map((f) => (
                        <option key={f.folder.id} value={String(f.folder.id)}>
                            {NBSP2.repeat(f.depth) + (f.folder.name ?? '')}
                        </option>
                    ))}
                </select>
            );
        case 'dorskAlbum':
            return (
                <select className="field se-value" value={row.a} onChange={(e) => setA(e.target.value)}>
                    <option value="">{t('se.selectAlbum')}</option>
                    {row.a !== '' && !albums.some((a) => String(a.id) === row.a) && <option value={row.a}>{t('se.albumGone')}</option>}
                    {albums.map((a) => (
                        <option key={a.id} value={String(a.id)}>
                            {a.title}
                        </option>
                    ))}
                </select>
            );
        case 'shape':
            return (
                <select className="field se-value" value={row.a} onChange={(e) => setA(e.target.value)}>
                    <option value="">{t('se.selectShape')}</option>
                    {SHAPES.map((s) => (
                        <option key={s} value={s}>
                            {t(`shape.${s}`)}
                        </option>
                    ))}
                </select>
            );
        case 'rating':
            return (
                <select className="field se-value" value={row.a} onChange={(e) => setA(e.target.value)}>
                    <option value="">{t('se.select')}</option>
                    <option value="0">{t('fb.none')}</option>
                    {[1, 2, 3, 4, 5].map((n) => (
                        <option key={n} value={String(n)}>{`${n} ★`}</option>
                    ))}
                </select>
            );
        case 'color':
            return <input type="color" className="se-color" value={row.a || UNPICKED_COLOR} onChange={(e) => setA(e.target.value)} />;
        case 'date':
            if (row.op === 'withinDays')
                return (
                    <>
                        <input type="number" className="field se-num" min={0} value={row.a} onChange={(e) => setA(e.target.value)} />
                        <span className="se-unit">{t('se.days')}</span>
                    </>
                );
            return (
                <>
                    <input type="date" className="field se-date" value={row.a} onChange={(e) => setA(e.target.value)} />
                    {between && <span className="se-tilde">~</span>}
                    {between && <input type="date" className="field se-date" value={row.b} onChange={(e) => setB(e.target.value)} />}
                </>
            );
        case 'number':
            return (
                <>
                    <input type="number" step="any" className="field se-num" value={row.a} onChange={(e) => setA(e.target.value)} />
                    {between && <span className="se-tilde">~</span>}
                    {between && <input type="number" step="any" className="field se-num" value={row.b} onChange={(e) => setB(e.target.value)} />}
                    {def.units && (
                        <select
                            className="field se-units"
                            value={row.unit}
                            onChange={(e) => setRow(gi, ri, (r) => ({ ...r, unit: Number(e.target.value) }))}
                        >
                            {def.units.map((u, i) => (
                                <option key={u.name} value={i}>
                                    {u.name}
                                </option>
                            ))}
                        </select>
                    )}
                    {(row.field === 'width' || row.field === 'height') && <span className="se-unit">px</span>}
                </>
            );
        case 'presence':
            return null;
        default:
            return (
                <input
                    type="text"
                    className="field se-value se-text"
                    spellCheck={false}
                    value={row.a}
                    list={def.kind === 'tags' ? tagList : undefined}
                    placeholder={def.kind === 'type' ? 'jpg, arw, mp4…' : def.kind === 'tags' ? 'Tag' : undefined}
                    onChange={(e) => setA(e.target.value)}
                />
            );
    }
}

// One rule of a group, or a stored node this editor does not edit, with its minus and plus.
function ruleRow(ctx: RowContext, gi: number, ri: number, entry: FormEntry) {
    const { t, setRow, setRows } = ctx;
    const buttons = (
        <span className="se-row-buttons">
            <SignButton plus={false} tip={t('se.removeRule')} onClick={() => setRows(gi, (rows) => rows.filter((_, i) => i !== ri))} />
            <SignButton plus tip={t('se.addRule')} onClick={() => setRows(gi, (rows) => insertAfter(rows, ri, newRow()))} />
        </span>
    );
    if (isKept(entry)) {
        // Shown as stored (a group as its JSON); it goes back unchanged.
        const node = entry.kept;
        const json = JSON.stringify(node);
        return (
            <div key={ri} className="se-row se-kept" data-kept="true" title={json}>
                {node.kind === 'rule' ? (
                    <>
                        <span className="se-kept-field">{node.field}</span>
                        <span className="se-kept-op">{node.op}</span>
                        <span className="se-kept-value">{JSON.stringify(node.value ?? null)}</span>
                    </>
                ) : (
                    <span className="se-kept-value">{json}</span>
                )}
                {buttons}
            </div>
        );
    }
    const def = fieldDef(entry.field);
    const ops = def ? OPERATORS[def.kind] : [];
    return (
        <div key={ri} className="se-row" data-field={entry.field}>
            <select
                className="field se-field"
                value={entry.field}
                onChange={(e) => setRow(gi, ri, (r) => withField(r, e.target.value))}
            >
                {FIELDS.map((f) => (
                    <option key={f.field} value={f.field}>
                        {t(f.label)}
                    </option>
                ))}
            </select>
            <select className="field se-op" value={entry.op} onChange={(e) => setRow(gi, ri, (r) => withOperator(r, e.target.value))}>
                {ops.map((o) => (
                    <option key={o.op} value={o.op}>
                        {t(o.label)}
                    </option>
                ))}
            </select>
            <span className="se-values">{valueEditor(ctx, gi, ri, entry)}</span>
            {buttons}
        </div>
    );
}

export interface SmartEditorDialogProps {
    folder: SmartFolder | null;
    // Where a new folder goes; an existing one stays where it is.
    parentId: number | null;
    vfolders: readonly VirtualFolder[];
    // The tag information list; its names are the suggestions.
    tagInfos?: readonly unknown[];
    save(folder: SmartFolder | null, parentId: number | null, name: string, rules: SmartNode): Promise<unknown>;
    onClose(): void;
}

// The editor as the main window opens it: saving closes it first, then the window saves.
export function SmartEditorDialog({ folder, parentId, vfolders, tagInfos, save, onClose }: SmartEditorDialogProps) {
    const tagNames = useMemo(
        () =>
            (tagInfos ?? []).flatMap((i) => {
                const n = (i as { name?: unknown } | null)?.name;
                return typeof n === 'string' ? [n] : [];
            }),
        [tagInfos],
    );
    return (
        <SmartEditor
            folder={folder}
            vfolders={vfolders}
            tagNames={tagNames}
            onClose={onClose}
            onSave={(name, rules) => {
                onClose();
                void save(folder, parentId, name, rules);
            }}
        />
    );
}
