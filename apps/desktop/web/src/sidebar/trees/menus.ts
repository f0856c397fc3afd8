// The context menus of the two trees, built from the folder's state: entries, order, enable
// rules and tooltips. What an entry does is handed back as an action for the tree to carry out.
import type { MenuEntry } from '../../shortcuts/ContextMenu';
import { displayBinding } from '../../shortcuts/registry';
import type { OtherLibraryEntry } from '../../merge/otherLibraries';
import { childMap, effectiveParent, expandable, lockedNear, type LockEntry, type SmartNode, type VFolder } from './model';

type T = (key: string, values?: Record<string, string | number>) => string;

export type PasswordMode = 'create' | 'edit' | 'remove';

export type VAction =
    | { type: 'create'; parentId: number | null }
    | { type: 'createSub'; id: number }
    | { type: 'moveTo'; id: number }
    | { type: 'quickAccess'; id: number; on: boolean }
    | { type: 'rename'; id: number }
    | { type: 'copyLink'; id: number }
    | { type: 'autoTag'; id: number }
    | { type: 'password'; id: number; mode: PasswordMode }
    | { type: 'lockNow'; id: number }
    | { type: 'sort'; parentId: number | null; recursive: boolean; asc: boolean }
    | { type: 'setOpen'; ids: number[]; open: boolean }
    | { type: 'duplicate'; id: number }
    | { type: 'export'; id: number }
    | { type: 'upload'; id: number }
    | { type: 'dorsk'; id: number }
    | { type: 'otherLib'; id: number; lib: { name: string; path: string } }
    | { type: 'props'; id: number; props: Record<string, unknown> }
    | { type: 'icon'; id: number }
    | { type: 'delete'; id: number };

export interface VMenuContext {
    folder: VFolder;
    folders: readonly VFolder[];
    locks: readonly LockEntry[];
    locked: ReadonlySet<number>;
    vOpen: readonly number[];
    inQuickAccess: boolean;
    otherLibraries: readonly OtherLibraryEntry[];
    t: T;
    act: (a: VAction) => void;
}

// Open or closed for a set of folders: "collapse" when every one is open already.
function openToggle(ids: number[], vOpen: readonly number[]): { allOpen: boolean; ids: number[] } {
    return { allOpen: ids.length > 0 && ids.every((id) => vOpen.includes(id)), ids };
}

export function vfolderMenu(c: VMenuContext): MenuEntry[] {
    const { folder, folders, t, act } = c;
    const id = folder.id;
    const parentId = effectiveParent(folders, folder);
    const lock = c.locks.find((l) => l.vfolderId === id);
    const canOpen = expandable(folders, c.locked);
    const own = canOpen.includes(id);
    const siblings = (childMap(folders).get(parentId) ?? []).map((f) => f.id).filter((s) => canOpen.includes(s));
    const same = openToggle(siblings, c.vOpen);
    const all = openToggle(canOpen, c.vOpen);
    const nearLock = lockedNear(folders, id, c.locked);
    const lockedTip = nearLock ? t('app.folderLockedFirst') : undefined;
    const otherLibs: MenuEntry[] = c.otherLibraries.map((e) =>
        e.kind === 'none'
            ? { label: t(e.labelKey), disabled: true }
            : { label: e.label, title: e.tooltip, onClick: () => act({ type: 'otherLib', id, lib: { name: e.label, path: e.path } }) },
    );
    const open = c.vOpen.includes(id);
    const sep = { sep: true } as const;
    return [
        { label: t('m.newFolder'), shortcut: displayBinding('Mod+Shift+KeyN'), onClick: () => act({ type: 'create', parentId }) },
        { label: t('m.newSubfolder'), shortcut: displayBinding('Alt+KeyN'), onClick: () => act({ type: 'createSub', id }) },
        { label: t('m.moveFolder'), onClick: () => act({ type: 'moveTo', id }) },
        sep,
        c.inQuickAccess
            ? { label: t('m.removeQA'), onClick: () => act({ type: 'quickAccess', id, on: false }) }
            : { label: t('m.addQA'), onClick: () => act({ type: 'quickAccess', id, on: true }) },
        sep,
        { label: t('m.rename'), shortcut: displayBinding('Mod+KeyR'), onClick: () => act({ type: 'rename', id }) },
        { label: t('m.copyLink'), onClick: () => act({ type: 'copyLink', id }) },
        { label: t('m.autoTag'), shortcut: displayBinding('Mod+Shift+KeyR'), onClick: () => act({ type: 'autoTag', id }) },
        {
            label: t('m.password'),
            items: [
                { label: t('m.pwCreate'), disabled: !!lock, onClick: () => act({ type: 'password', id, mode: 'create' }) },
                { label: t('m.pwEdit'), disabled: !lock, onClick: () => act({ type: 'password', id, mode: 'edit' }) },
                { label: t('m.remove'), disabled: !lock, onClick: () => act({ type: 'password', id, mode: 'remove' }) },
                { label: t('m.lockNow'), disabled: !lock || !lock.unlocked, onClick: () => act({ type: 'lockNow', id }) },
            ],
        },
        {
            label: t('m.sortBy'),
            items: [
                { label: t('sb.sortCurAZ'), onClick: () => act({ type: 'sort', parentId, recursive: false, asc: true }) },
                { label: t('sb.sortCurZA'), onClick: () => act({ type: 'sort', parentId, recursive: false, asc: false }) },
                { label: t('sb.sortAllAZ'), onClick: () => act({ type: 'sort', parentId: null, recursive: true, asc: true }) },
                { label: t('sb.sortAllZA'), onClick: () => act({ type: 'sort', parentId: null, recursive: true, asc: false }) },
            ],
        },
        sep,
        {
            label: t(open && own ? 'm.collapseFolder' : 'm.expandFolder'),
            disabled: !own,
            onClick: () => act({ type: 'setOpen', ids: [id], open: !open }),
        },
        {
            label: t(same.allOpen ? 'm.collapseSame' : 'm.expandSame'),
            disabled: siblings.length === 0,
            onClick: () => act({ type: 'setOpen', ids: same.ids, open: !same.allOpen }),
        },
        {
            label: t(all.allOpen ? 'm.collapseAll' : 'm.expandAll'),
            shortcut: '*',
            disabled: canOpen.length === 0,
            onClick: () => act({ type: 'setOpen', ids: all.ids, open: !all.allOpen }),
        },
        sep,
        { label: t('m.duplicate'), disabled: nearLock, title: lockedTip, onClick: () => act({ type: 'duplicate', id }) },
        sep,
        { label: t('m.export'), items: [{ label: t('m.exportComputer'), onClick: () => act({ type: 'export', id }) }] },
        { label: t('drive.menu'), onClick: () => act({ type: 'upload', id }) },
        { label: t('dorsk.menu'), onClick: () => act({ type: 'dorsk', id }) },
        nearLock ? { label: t('m.addOtherLib'), disabled: true, title: lockedTip } : { label: t('m.addOtherLib'), items: otherLibs },
        sep,
        {
            label: t('m.showSub'),
            checked: folder.showSubfolderContent !== false,
            onClick: () => act({ type: 'props', id, props: { showSubfolderContent: folder.showSubfolderContent === false } }),
        },
        sep,
        { label: t('m.changeIcon'), onClick: () => act({ type: 'icon', id }) },
        {
            swatches: true,
            value: folder.color ?? null,
            onPick: (color) => act({ type: 'props', id, props: { color: color === folder.color ? null : color } }),
        },
        sep,
        { label: t('m.removeCollection'), shortcut: displayBinding('Mod+Backspace'), onClick: () => act({ type: 'delete', id }) },
    ];
}

// ---- Smart folders.

export type SAction =
    | { type: 'newSmart'; parentId: number | null; expand?: number }
    | { type: 'rename'; id: number }
    | { type: 'delete'; id: number }
    | { type: 'quickAccess'; id: number; on: boolean }
    | { type: 'icon'; id: number }
    | { type: 'edit'; id: number }
    | { type: 'duplicate'; id: number }
    | { type: 'export'; id: number };

export interface SMenuContext {
    node: SmartNode;
    inQuickAccess: boolean;
    t: T;
    act: (a: SAction) => void;
}

export function smartMenu(c: SMenuContext): MenuEntry[] {
    const { node, t, act } = c;
    const id = node.id;
    const sep = { sep: true } as const;
    if (node.isGroup)
        return [
            { label: t('m.newSmart'), onClick: () => act({ type: 'newSmart', parentId: id, expand: id }) },
            { label: t('m.rename'), shortcut: displayBinding('Mod+KeyR'), onClick: () => act({ type: 'rename', id }) },
            sep,
            { label: t('m.removeFolder'), shortcut: displayBinding('Mod+Backspace'), onClick: () => act({ type: 'delete', id }) },
        ];
    return [
        c.inQuickAccess
            ? { label: t('m.removeQA'), onClick: () => act({ type: 'quickAccess', id, on: false }) }
            : { label: t('m.addQA'), onClick: () => act({ type: 'quickAccess', id, on: true }) },
        { label: t('m.changeIcon'), onClick: () => act({ type: 'icon', id }) },
        sep,
        { label: t('m.newSmart'), shortcut: displayBinding('Mod+Alt+Shift+KeyN'), onClick: () => act({ type: 'newSmart', parentId: node.parentId ?? null }) },
        { label: t('m.rename'), shortcut: displayBinding('Mod+KeyR'), onClick: () => act({ type: 'rename', id }) },
        { label: t('m.editRules'), shortcut: displayBinding('Mod+Shift+KeyR'), onClick: () => act({ type: 'edit', id }) },
        { label: t('m.duplicate'), onClick: () => act({ type: 'duplicate', id }) },
        { label: t('m.export'), items: [{ label: t('m.exportComputer'), onClick: () => act({ type: 'export', id }) }] },
        sep,
        { label: t('m.removeFolder'), shortcut: displayBinding('Mod+Backspace'), onClick: () => act({ type: 'delete', id }) },
    ];
}

