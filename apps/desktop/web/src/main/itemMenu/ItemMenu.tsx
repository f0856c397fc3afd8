// The item context menu: loads what its entries need when it opens (each answer dropped once the
// menu closed or its targets changed) and draws the entries with the shared context menu.
import { useEffect, useState } from 'react';
import { api } from '../../api/api';
import * as actions from '../../platform/itemActions';
import { ContextMenu } from '../../shortcuts/ContextMenu';
import type { DevelopSource } from '../../develop/DevelopExportDialog';
import { buildItemMenu, EDITOR_APPS, type EditorApp, type Loaded, type MenuState, type OpenWithApp } from './entries';
import { dirOf, type ItemDetailLike } from '../../model/itemOps';

export interface MenuLoaders {
    itemDetail(id: number): Promise<ItemDetailLike>;
    openWithApps(id: number): Promise<OpenWithApp[]>;
    readDevelopSettings(id: number): Promise<{ source?: string } | null>;
    dorskFinalAlbum(path: string): Promise<{ albumId?: number; id?: number; albumTitle?: string; title?: string } | null>;
}

const defaultLoaders: MenuLoaders = {
    itemDetail: (id) => api.itemDetail({ id }) as Promise<ItemDetailLike>,
    openWithApps: (id) => actions.openWithApps(id),
    readDevelopSettings: (id) => api.readDevelopSettings({ id }) as ReturnType<MenuLoaders['readDevelopSettings']>,
    dorskFinalAlbum: (path) => api.dorskFinalAlbum({ path }) as ReturnType<MenuLoaders['dorskFinalAlbum']>,
};

export type ItemMenuProps = Omit<MenuState, 'loaded'> & { onClose(): void; loaders?: MenuLoaders };

function asAlbum(a: Awaited<ReturnType<MenuLoaders['dorskFinalAlbum']>>): Loaded['album'] {
    if (!a || typeof a !== 'object') return null;
    const albumId = a.albumId ?? a.id;
    if (typeof albumId !== 'number') return null;
    return { albumId, albumTitle: String(a.albumTitle ?? a.title ?? '') };
}

export function ItemMenu(props: ItemMenuProps) {
    const { targets, onClose, loaders = defaultLoaders } = props;
    const [loaded, setLoaded] = useState<Loaded>({});
    const key = targets.map((t) => t.id).join(',');

    useEffect(() => {
        let live = true;
        const put = (patch: Loaded) => live && setLoaded((l) => ({ ...l, ...patch }));
        setLoaded({});
        const first = targets[0];
        if (first) {
            loaders.itemDetail(first.id).then(
                (detail) => put({ detail: detail ?? {} }),
                () => put({ detail: {} }),
            );
            loaders.openWithApps(first.id).then(
                (apps) => put({ apps: Array.isArray(apps) ? apps : [] }),
                () => put({ apps: [] }),
            );
            const dir = dirOf(first.path ?? '');
            if (dir)
                loaders.dorskFinalAlbum(dir).then(
                    (a) => put({ album: asAlbum(a) }),
                    () => put({ album: null }),
                );
            else put({ album: null });
        }
        if (targets.length === 1)
            loaders.readDevelopSettings(targets[0].id).then(
                (d) => put({ develop: d && (d.source === 'Lightroom' || d.source === 'CaptureOne') ? { source: d.source as DevelopSource } : null }),
                () => put({ develop: null }),
            );
        return () => {
            live = false;
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [key]);

    return <ContextMenu x={props.x} y={props.y} items={buildItemMenu({ ...props, loaded })} searchable onClose={onClose} />;
}

// The editing applications found at start: `open_with` with no ids only asks whether each is there.
export function useEditorApps(openWith: (ids: number[], app: string) => Promise<unknown> = (ids, app) => api.openWith({ ids, app })): EditorApp[] {
    const [found, setFound] = useState<EditorApp[]>([]);
    useEffect(() => {
        let live = true;
        for (const { app } of EDITOR_APPS)
            openWith([], app).then(
                () => live && setFound((f) => (f.includes(app) ? f : [...f, app])),
                () => {},
            );
        return () => {
            live = false;
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    return found;
}
