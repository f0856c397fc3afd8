// The installed plug-ins, for the inspector's slots; read again when the list changes.
import { useEffect, useState } from 'react';
import { api } from '../api/api';
import type { PluginListing } from './PluginSlots';

export function usePlugins(): PluginListing[] {
    const [list, setList] = useState<PluginListing[]>([]);
    useEffect(() => {
        let live = true;
        const load = () =>
            api.listPlugins().then(
                (v: unknown) => live && setList(Array.isArray(v) ? (v as PluginListing[]) : []),
                () => live && setList([]),
            );
        load();
        const off = api.onPluginsChanged(load);
        return () => {
            live = false;
            off();
        };
    }, []);
    return list;
}
