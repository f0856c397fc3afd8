// The All Tags page, shown in place of the gallery: tags by navigation choice and search, their
// selection, menus and dialogs. Every change goes through the window's operations; the lists
// come back with the window's reload. Nothing here outlives a visit.
import { useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { useLang, useT } from '../i18n';
import { formatCount } from '../common/format';
import { ContextMenu, type MenuEntry } from '../shortcuts/ContextMenu';
import { FilterIcon } from '../filter/icons';
import { AddToLibraryDialog } from '../merge/AddToLibraryDialog';
import { useOtherLibraries } from '../merge/otherLibraries';
import { isTypingTarget } from '../model/keys';
import {
    dragNames,
    nameCompare,
    readTagGroups,
    readTagInfos,
    tagSections,
    TAG_DRAG_TYPE,
    toggleSelected,
    type NavChoice,
    type Section,
    type TagGroup,
    type TagGroupBy,
    type TagInfo,
    type TagSort,
} from './logic';
import { backgroundMenuEntries, groupMenuEntries, tagMenuEntries, wantsSearch } from './menus';
import { NavColumn } from './NavColumn';
import { BulkRenameDialog, NameDialog, RemoveGroupDialog, RemoveTagsDialog } from './TagDialogs';
import './all-tags.css';

// The window's operations the page calls; each shows its own failure and reloads the lists.
export interface AllTagsOps {
    openTag(name: string): void;
    filterByTags(names: string[]): void;
    renameTag(from: string, to: string): Promise<boolean>;
    renameTagsBulk(renames: [string, string][]): Promise<boolean>;
    mergeTags(sources: string[], target: string): Promise<boolean>;
    deleteTag(name: string): Promise<boolean>;
    setTagStarred(names: string[], starred: boolean): Promise<boolean>;
    createTagGroup(name: string): Promise<{ id: number } | null>;
    renameTagGroup(id: number, name: string): Promise<boolean>;
    setTagGroupColor(id: number, color: string | null): Promise<boolean>;
    deleteTagGroup(id: number): Promise<boolean>;
    addTagsToGroup(id: number, names: string[]): Promise<boolean>;
    removeTagsFromGroup(id: number, names: string[]): Promise<boolean>;
}

export interface AllTagsPageProps {
    // `list_tag_infos` and `list_tag_groups` as the window last read them.
    tags: readonly unknown[];
    groups: readonly unknown[];
    // The toolbar's search text as typed.
    search: string;
    view: 'grid' | 'list';
    sort: TagSort;
    groupBy: TagGroupBy;
    setSort(sort: TagSort): void;
    setGroupBy(groupBy: TagGroupBy): void;
    ops: AllTagsOps;
    toast(text: string): void;
}

type Menu =
    | { kind: 'tag'; x: number; y: number; names: string[] }
    | { kind: 'group'; x: number; y: number; group: TagGroup }
    | { kind: 'background'; x: number; y: number };

type Dialog =
    | { kind: 'rename'; name: string }
    | { kind: 'merge'; names: string[] }
    | { kind: 'remove'; names: string[] }
    | { kind: 'bulk'; names: string[] }
    | { kind: 'removeGroup'; group: TagGroup }
    | { kind: 'otherLibrary'; lib: { name: string; path: string }; group: TagGroup };

export function AllTagsPage(p: AllTagsPageProps) {
    const t = useT();
    const lang = useLang();
    const libraries = useOtherLibraries();
    const tags = useMemo(() => readTagInfos(p.tags), [p.tags]);
    const groups = useMemo(() => readTagGroups(p.groups), [p.groups]);
    const infos = useMemo(() => new Map(tags.map((x) => [x.name, x])), [tags]);
    const compare = useMemo(() => nameCompare(lang), [lang]);

    const [choice, setChoice] = useState<NavChoice>({ kind: 'all' });
    const [selection, setSelection] = useState<string[]>([]);
    const [menu, setMenu] = useState<Menu | null>(null);
    const [dialog, setDialog] = useState<Dialog | null>(null);
    const [editing, setEditing] = useState<number | null>(null);

    const shown = useMemo(
        () => tagSections({ tags, groups, choice, search: p.search, sort: p.sort, groupBy: p.groupBy, compare }),
        [tags, groups, choice, p.search, p.sort, p.groupBy, compare],
    );

    const ops = p.ops;
    const untitled = t('tags.untitled');
    const closeDialog = () => setDialog(null);
    const finish = () => {
        setSelection([]);
        setDialog(null);
    };

    // A new group takes its name at once: the field opens when the reload lists it.
    const newGroup = async (): Promise<number | null> => {
        const made = await ops.createTagGroup(untitled);
        if (!made) return null;
        setEditing(made.id);
        return made.id;
    };

    // Delete or Backspace with exactly one tag selected asks to remove it.
    const keyState = useRef({ selection, busy: false });
    keyState.current = { selection, busy: menu !== null || dialog !== null };
    useEffect(() => {
        const onKey = (e: KeyboardEvent) => {
            if (e.defaultPrevented || (e.key !== 'Delete' && e.key !== 'Backspace')) return;
            if (e.metaKey || e.ctrlKey || e.altKey || e.shiftKey || isTypingTarget(e.target)) return;
            const { selection: sel, busy } = keyState.current;
            if (busy || sel.length !== 1) return;
            e.preventDefault();
            setDialog({ kind: 'remove', names: [...sel] });
        };
        document.addEventListener('keydown', onKey);
        return () => document.removeEventListener('keydown', onKey);
    }, []);

    const onTagClick = (name: string) => (e: ReactMouseEvent) => {
        e.stopPropagation();
        if (e.metaKey || e.ctrlKey || e.shiftKey) setSelection((s) => toggleSelected(s, name));
        else ops.openTag(name);
    };

    const onTagMenu = (name: string) => (e: ReactMouseEvent) => {
        e.preventDefault();
        e.stopPropagation();
        const names = selection.includes(name) ? [...selection] : [name];
        if (!selection.includes(name)) setSelection([name]);
        setMenu({ kind: 'tag', x: e.clientX, y: e.clientY, names });
    };

    const onDragStart = (name: string) => (e: DragEvent) => {
        const names = dragNames(selection, name);
        e.dataTransfer.setData(TAG_DRAG_TYPE, JSON.stringify(names));
        e.dataTransfer.setData('text/plain', names.join(', '));
        e.dataTransfer.effectAllowed = 'copy';
    };

    const sumCounts = (names: readonly string[]) => names.reduce((s, n) => s + (infos.get(n)?.count ?? 0), 0);

    const menuEntries = (m: Menu): MenuEntry[] => {
        if (m.kind === 'background')
            return backgroundMenuEntries(t, p.sort, p.groupBy, choice.kind === 'all', p.setSort, p.setGroupBy);
        if (m.kind === 'group') {
            const g = m.group;
            return groupMenuEntries(
                t,
                g,
                tags.filter((x) => x.groupIds.includes(g.id)).map((x) => x.name),
                libraries,
                {
                    findInGroup: (names) => ops.filterByTags(names),
                    rename: () => setEditing(g.id),
                    remove: () => setDialog({ kind: 'removeGroup', group: g }),
                    addToLibrary: (lib) => setDialog({ kind: 'otherLibrary', lib, group: g }),
                    setColor: (color) => void ops.setTagGroupColor(g.id, color),
                },
            );
        }
        return tagMenuEntries(t, m.names, infos, groups, choice, {
            filter: (names) => ops.filterByTags(names),
            star: (names, starred) => void ops.setTagStarred(names, starred),
            rename: (name) => setDialog({ kind: 'rename', name }),
            bulkRename: (names) => setDialog({ kind: 'bulk', names }),
            addToGroup: (id, names) => void ops.addTagsToGroup(id, names),
            addToNewGroup: (names) =>
                void newGroup().then((id) => {
                    if (id !== null) void ops.addTagsToGroup(id, names);
                }),
            moveToGroup: (from, to, names) =>
                void (async () => {
                    const target = to === 'new' ? await newGroup() : to;
                    if (target === null) return;
                    if (await ops.addTagsToGroup(target, names)) await ops.removeTagsFromGroup(from, names);
                })(),
            removeFromGroup: (id, names) => void ops.removeTagsFromGroup(id, names),
            merge: (names) => setDialog({ kind: 'merge', names }),
            remove: (names) => setDialog({ kind: 'remove', names }),
        });
    };

    const chip = (tag: TagInfo, section: Section) => (
        <div
            key={`${section.key}/${tag.name}`}
            className={`${p.view === 'list' ? 'at-row' : 'at-chip'}${selection.includes(tag.name) ? ' selected' : ''}`}
            data-tag={tag.name}
            draggable
            onClick={onTagClick(tag.name)}
            onContextMenu={onTagMenu(tag.name)}
            onDragStart={onDragStart(tag.name)}
        >
            {tag.starred && (
                <span className="at-star">
                    <FilterIcon name="StarIcon" filled size={12} />
                </span>
            )}
            <span className="at-tag-name">{tag.name}</span>
            <span className="at-count">{formatCount(tag.count)}</span>
        </div>
    );

    const sectionTitle = (s: Section) => (s.kind === 'letter' ? s.letter : s.kind === 'group' ? s.group.name : t('sys.uncategorized'));
    const emptyText =
        tags.length === 0 ? t('tags.empty') : choice.kind === 'uncategorized' ? t('tags.emptyUncat') : t('fb.nothing');

    return (
        <div className="page all-tags" data-region="all-tags" data-view={p.view}>
            <NavColumn
                tags={tags}
                groups={groups}
                choice={choice}
                choose={setChoice}
                editing={editing}
                setEditing={setEditing}
                createGroup={() => void newGroup()}
                renameGroup={(g, name) => void ops.renameTagGroup(g.id, name)}
                askRemoveGroup={(g) => setDialog({ kind: 'removeGroup', group: g })}
                openGroupMenu={(g, x, y) => setMenu({ kind: 'group', x, y, group: g })}
                dropOnGroup={(g, names) => void ops.addTagsToGroup(g.id, names)}
            />
            <div
                className="at-main"
                data-region="tags-main"
                onClick={() => setSelection([])}
                onContextMenu={(e) => {
                    e.preventDefault();
                    setMenu({ kind: 'background', x: e.clientX, y: e.clientY });
                }}
            >
                <div className="at-head">{t('tags.total', { n: formatCount(shown.tags.length) })}</div>
                {shown.sections.length === 0 ? (
                    <div className="at-empty">{emptyText}</div>
                ) : (
                    shown.sections.map((s) => (
                        <section key={s.key} className="at-section" data-section={s.key}>
                            <h3 className="at-section-title">{sectionTitle(s)}</h3>
                            <div className={p.view === 'list' ? 'at-list' : 'at-grid'}>{s.tags.map((tag) => chip(tag, s))}</div>
                        </section>
                    ))
                )}
            </div>
            {menu && (() => {
                const entries = menuEntries(menu);
                return <ContextMenu x={menu.x} y={menu.y} items={entries} searchable={wantsSearch(entries)} onClose={() => setMenu(null)} />;
            })()}
            {dialog && (
                <TagDialogs
                    dialog={dialog}
                    ops={ops}
                    close={closeDialog}
                    finish={finish}
                    sumCounts={sumCounts}
                    groupRemoved={(id) => {
                        if (choice.kind === 'group' && choice.id === id) setChoice({ kind: 'all' });
                    }}
                    toast={p.toast}
                />
            )}
        </div>
    );
}

// The page's dialogs: rename, merge, remove and bulk rename of tags, removing a group, and adding
// a group's tags to another library.
function TagDialogs(p: {
    dialog: Dialog;
    ops: AllTagsOps;
    close(): void;
    // Closes the dialog and lets go of the selection.
    finish(): void;
    sumCounts(names: readonly string[]): number;
    groupRemoved(id: number): void;
    toast(text: string): void;
}) {
    const { dialog, ops, close, finish, sumCounts, groupRemoved, toast } = p;
    return (
        <>
            {dialog?.kind === 'rename' && (
                <NameDialog
                    mode="rename"
                    names={[dialog.name]}
                    onClose={close}
                    onDone={(to) => {
                        void ops.renameTag(dialog.name, to);
                        finish();
                    }}
                />
            )}
            {dialog?.kind === 'merge' && (
                <NameDialog
                    mode="merge"
                    names={dialog.names}
                    onClose={close}
                    onDone={(target) => {
                        void ops.mergeTags([...dialog.names], target);
                        finish();
                    }}
                />
            )}
            {dialog?.kind === 'remove' && (
                <RemoveTagsDialog
                    names={dialog.names}
                    items={sumCounts(dialog.names)}
                    onClose={close}
                    onDone={() => {
                        const names = dialog.names;
                        void (async () => {
                            for (const name of names) await ops.deleteTag(name);
                        })();
                        finish();
                    }}
                />
            )}
            {dialog?.kind === 'bulk' && (
                <BulkRenameDialog
                    names={dialog.names}
                    onClose={close}
                    onDone={(renames) => {
                        void ops.renameTagsBulk(renames);
                        finish();
                    }}
                />
            )}
            {dialog?.kind === 'removeGroup' && (
                <RemoveGroupDialog
                    onClose={close}
                    onDone={() => {
                        const id = dialog.group.id;
                        groupRemoved(id);
                        void ops.deleteTagGroup(id);
                        close();
                    }}
                />
            )}
            {dialog?.kind === 'otherLibrary' && (
                <AddToLibraryDialog
                    lib={dialog.lib}
                    scope={{ kind: 'tagGroups', ids: [dialog.group.id] }}
                    name={dialog.group.name}
                    onClose={close}
                    addNotice={toast}
                />
            )}
        </>
    );
}
