// The sidebar's lists. The four main lists are replaced together or not at all; the four
// secondary ones each on their own, empty when they fail.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import type { AnswerOf, PayloadOf } from '../api/contract.gen';
import type { SmartFolder, SourceFolder, VirtualFolder } from './locations';

export interface SidebarSource {
    listFolders(): Promise<AnswerOf<'list_folders'>>;
    listVFolders(): Promise<AnswerOf<'list_vfolders'>>;
    sidebarCounts(): Promise<AnswerOf<'sidebar_counts'>>;
    listTagInfos(): Promise<AnswerOf<'list_tag_infos'>>;
    listSmartFolders(): Promise<AnswerOf<'list_smart_folders'>>;
    listTagGroups(): Promise<AnswerOf<'list_tag_groups'>>;
    listQuickAccess(): Promise<AnswerOf<'list_quick_access'>>;
    dorskNotedItems(): Promise<AnswerOf<'dorsk_noted_items'>>;
}

export interface SidebarData {
    folders: SourceFolder[];
    vfolders: VirtualFolder[];
    counts: Record<string, unknown> | null;
    tagInfos: unknown[];
    smartFolders: SmartFolder[];
    tagGroups: unknown[];
    quickAccess: unknown[];
    notedIds: ReadonlySet<number>;
}

export const EMPTY_SIDEBAR: SidebarData = Object.freeze({
    folders: [],
    vfolders: [],
    counts: null,
    tagInfos: [],
    smartFolders: [],
    tagGroups: [],
    quickAccess: [],
    notedIds: new Set<number>(),
});

const arr = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function useSidebarData(source: SidebarSource = api) {
    const [lists, setLists] = useState<SidebarData>(EMPTY_SIDEBAR);
    const live = useRef(true);
    const src = useRef(source);
    src.current = source;

    useEffect(() => {
        live.current = true;
        return () => {
            live.current = false;
        };
    }, []);

    const reload = useCallback(() => {
        const s = src.current;
        Promise.all([s.listFolders(), s.listVFolders(), s.sidebarCounts(), s.listTagInfos()]).then(
            ([folders, vfolders, counts, tagInfos]) => {
                if (!live.current) return;
                setLists((l) => ({
                    ...l,
                    folders: arr(folders),
                    vfolders: arr(vfolders),
                    counts: counts && typeof counts === 'object' ? { ...counts } : null,
                    tagInfos: arr(tagInfos),
                }));
            },
            (err) => console.error('[sidebar]', err),
        );
        const secondary = (call: () => Promise<unknown>, put: (v: unknown) => Partial<SidebarData>) => {
            call().then(
                (v) => live.current && setLists((l) => ({ ...l, ...put(v) })),
                () => live.current && setLists((l) => ({ ...l, ...put([]) })),
            );
        };
        secondary(() => s.listSmartFolders(), (v) => ({ smartFolders: arr(v) }));
        secondary(() => s.listTagGroups(), (v) => ({ tagGroups: arr(v) }));
        secondary(() => s.listQuickAccess(), (v) => ({ quickAccess: arr(v) }));
        secondary(() => s.dorskNotedItems(), (v) => ({ notedIds: new Set(arr<number>(v)) }));
    }, []);

    // A library switch empties the main lists until the reload answers.
    const clearMain = useCallback(() => {
        setLists((l) => ({ ...l, folders: [], vfolders: [], counts: null, tagInfos: [] }));
    }, []);

    // "folders-status": each received record replaces the loaded one with its id.
    const replaceFolders = useCallback((records: PayloadOf<'folders-status'>) => {
        setLists((l) => {
            const byId = new Map<number, SourceFolder>(records.map((r) => [r.id, { ...r }]));
            if (byId.size === 0) return l;
            return { ...l, folders: l.folders.map((f) => byId.get(f.id) ?? f) };
        });
    }, []);

    const setVFolders = useCallback((update: (v: VirtualFolder[]) => VirtualFolder[]) => {
        setLists((l) => ({ ...l, vfolders: update(l.vfolders) }));
    }, []);

    // A new Quick Access order shows before the backend answers.
    const setQuickAccessList = useCallback((list: unknown[]) => {
        setLists((l) => ({ ...l, quickAccess: list }));
    }, []);

    return { ...lists, reload, clearMain, replaceFolders, setVFolders, setQuickAccessList };
}
