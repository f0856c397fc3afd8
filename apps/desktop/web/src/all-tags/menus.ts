// The page's three context menus as entry lists for the shared menu: the tag menu, the group
// menu and the background menu. The page supplies what each entry does.
import type { MenuEntry } from '../shortcuts/ContextMenu';
import { displayBinding } from '../shortcuts/registry';
import type { OtherLibraryEntry } from '../merge/otherLibraries';
import { MERGE_MAX, type NavChoice, type TagGroup, type TagGroupBy, type TagInfo, type TagSort } from './logic';

type T = (key: string, values?: Record<string, unknown>) => string;

export const TAG_SORTS: readonly TagSort[] = ['az', 'za', 'countDesc', 'countAsc'];

// More entries than this and the menu gets its search field.
const SEARCH_ABOVE = 6;

export function wantsSearch(entries: readonly MenuEntry[]): boolean {
    return entries.filter((e) => !('sep' in e)).length > SEARCH_ABOVE;
}

export interface TagMenuActions {
    filter(names: string[]): void;
    star(names: string[], starred: boolean): void;
    rename(name: string): void;
    bulkRename(names: string[]): void;
    addToGroup(id: number, names: string[]): void;
    addToNewGroup(names: string[]): void;
    moveToGroup(from: number, to: number | 'new', names: string[]): void;
    removeFromGroup(id: number, names: string[]): void;
    merge(names: string[]): void;
    remove(names: string[]): void;
}

export function tagMenuEntries(
    t: T,
    names: string[],
    infos: ReadonlyMap<string, TagInfo>,
    groups: readonly TagGroup[],
    choice: NavChoice,
    act: TagMenuActions,
): MenuEntry[] {
    const n = names.length;
    const starred = names.map((name) => infos.get(name)?.starred === true);
    const chosen = choice.kind === 'group' ? choice.id : null;
    const entries: MenuEntry[] = [
        { label: t('tags.filterItems'), onClick: () => act.filter(names) },
        { sep: true },
        { label: t('tags.addStarred'), disabled: starred.every(Boolean), onClick: () => act.star(names, true) },
        { label: t('tags.removeStarred'), disabled: !starred.some(Boolean), onClick: () => act.star(names, false) },
        n === 1
            ? { label: t('tags.renameTag'), onClick: () => act.rename(names[0]) }
            : { label: t('tags.renameN', { n }), onClick: () => act.bulkRename(names) },
        { sep: true },
        {
            label: t('tags.addGroup'),
            items: [
                ...groups.map((g) => ({ label: g.name, onClick: () => act.addToGroup(g.id, names) })),
                { label: t('m.newGroup'), onClick: () => act.addToNewGroup(names) },
            ],
        },
        chosen === null
            ? { label: t('tags.moveGroup'), disabled: true, title: t('tags.moveGroupTip') }
            : {
                  label: t('tags.moveGroup'),
                  items: [
                      ...groups.filter((g) => g.id !== chosen).map((g) => ({ label: g.name, onClick: () => act.moveToGroup(chosen, g.id, names) })),
                      { label: t('m.newGroup'), onClick: () => act.moveToGroup(chosen, 'new', names) },
                  ],
              },
        { label: t('tags.removeFromGroup'), disabled: chosen === null, onClick: () => chosen !== null && act.removeFromGroup(chosen, names) },
    ];
    if (n > 1)
        entries.push(
            { sep: true },
            n <= MERGE_MAX
                ? { label: t('tags.mergeN', { n }), onClick: () => act.merge(names) }
                : { label: t('tags.mergeN', { n }), disabled: true, title: t('tags.mergeMax') },
        );
    entries.push({ sep: true }, { label: n === 1 ? t('tags.removeTag') : t('tags.removeN', { n }), onClick: () => act.remove(names) });
    return entries;
}

export interface GroupMenuActions {
    findInGroup(names: string[]): void;
    rename(): void;
    remove(): void;
    addToLibrary(lib: { name: string; path: string }): void;
    setColor(color: string | null): void;
}

export function groupMenuEntries(
    t: T,
    group: TagGroup,
    groupTags: string[],
    libraries: readonly OtherLibraryEntry[],
    act: GroupMenuActions,
): MenuEntry[] {
    return [
        { label: t('tags.findInGroup'), disabled: groupTags.length === 0, onClick: () => act.findInGroup(groupTags) },
        { sep: true },
        { label: t('m.rename'), shortcut: displayBinding('Mod+KeyR'), onClick: act.rename },
        { label: t('m.remove'), shortcut: displayBinding('Mod+Backspace'), onClick: act.remove },
        { sep: true },
        {
            label: t('m.addOtherLib'),
            items: libraries.map((l) =>
                l.kind === 'none'
                    ? { label: t(l.labelKey), disabled: true }
                    : { label: l.label, title: l.tooltip, onClick: () => act.addToLibrary({ name: l.label, path: l.path }) },
            ),
        },
        { sep: true },
        // The current colour picked again takes the colour off.
        { swatches: true, value: group.color, onPick: (c) => act.setColor(c === group.color ? null : c) },
    ];
}

export function backgroundMenuEntries(
    t: T,
    sort: TagSort,
    groupBy: TagGroupBy,
    allTags: boolean,
    setSort: (s: TagSort) => void,
    setGroupBy: (g: TagGroupBy) => void,
): MenuEntry[] {
    const entries: MenuEntry[] = TAG_SORTS.map((s) => ({ label: t(`tagsort.${s}`), checked: s === sort, onClick: () => setSort(s) }));
    if (allTags)
        entries.push(
            { sep: true },
            {
                label: t('tags.groupBy'),
                items: (['alphabet', 'groups'] as const).map((g) => ({
                    label: t(g === 'alphabet' ? 'tags.alphabet' : 'tags.groups'),
                    checked: g === groupBy,
                    onClick: () => setGroupBy(g),
                })),
            },
        );
    return entries;
}
