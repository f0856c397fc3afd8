// The plug-ins controller of the main window: the installed list, the plug-ins whose window this
// window opened, the one dialog open at a time, and every user action on plug-ins. Each failed
// action shows its notice with the command's own error; refreshes, stops and cancels fail quietly.
import { useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../common/errors';
import { translate, type Values } from '../../i18n';
import { transport } from '../../transport';
import { openPinterestWindow } from './openPinterestWindow';
import { pluginViewLabel } from './pluginFrames';
import {
    PINTEREST_MAX_ITEMS,
    isLive,
    keepRunning,
    runStep,
    toggleStep,
    type PluginController,
    type PluginListing,
    type StagedInstall,
} from './pluginRules';

export type PluginDialog =
    | { kind: 'install'; staged: StagedInstall }
    | { kind: 'review'; plugin: PluginListing }
    | { kind: 'uninstall'; plugin: PluginListing };

export interface PluginsModel extends PluginController {
    live: boolean;
    dialog: PluginDialog | null;
    closeDialog(): void;
    confirmInstall(): void;
    cancelInstall(): void;
    confirmReview(p: PluginListing, grant: boolean): void;
    confirmUninstall(p: PluginListing): void;
}

const quiet = () => {};

function isStaged(v: unknown): v is StagedInstall {
    const s = v as StagedInstall | null;
    return !!s && typeof s.stagingId === 'string' && !!s.manifest && typeof s.manifest.name === 'string';
}

// `getShownIds` is the selection the plug-ins are handed (the viewer's item while it is open);
// `getSelectedIds` the selected items, for the Pinterest window.
// A page that loads while plug-in windows are open (serve mode's reload) runs them too: they keep
// getting the selection.
function useOpenWindowsRun(plugins: readonly PluginListing[], adopt: (ids: string[]) => void) {
    const done = useRef(false);
    const latest = useRef(adopt);
    latest.current = adopt;
    useEffect(() => {
        const list = transport().pageWindows;
        if (done.current || plugins.length === 0 || !list) return;
        done.current = true;
        list().then(
            (open) => {
                const labels = new Set(open.map((w) => w.label));
                const ids = plugins.map((p) => p.manifest.id).filter((pid) => labels.has(pluginViewLabel('plugin:', pid)));
                if (ids.length > 0) latest.current(ids);
            },
            () => {},
        );
    }, [plugins]);
}

export function usePlugins(
    notice: (text: string) => void,
    getSelectedIds: () => readonly number[],
    getShownIds: () => readonly number[] = getSelectedIds,
): PluginsModel {
    const [plugins, setPlugins] = useState<PluginListing[]>([]);
    const [running, setRunning] = useState<ReadonlySet<string>>(() => new Set());
    const [dialog, setDialog] = useState<PluginDialog | null>(null);

    const inputs = useRef({ notice, getSelectedIds, getShownIds });
    inputs.current = { notice, getSelectedIds, getShownIds };
    const dialogNow = useRef<PluginDialog | null>(null);
    const mounted = useRef(true);

    const actions = useMemo(() => {
        let refreshSeq = 0;
        const fail = (key: string, err: unknown, values?: Values) =>
            inputs.current.notice(`${translate(key, values)}: ${errorText(err)}`);
        const id = (p: PluginListing) => p.manifest.id;
        const leave = (pluginId: string) =>
            setRunning((set) => {
                if (!set.has(pluginId)) return set;
                const next = new Set(set);
                next.delete(pluginId);
                return next;
            });
        // A staged package nobody will commit is dropped, whatever replaced its dialog.
        const show = (next: PluginDialog | null) => {
            const before = dialogNow.current;
            if (before?.kind === 'install' && before !== next)
                void api.cancelPluginInstall({ stagingId: before.staged.stagingId }).catch(quiet);
            dialogNow.current = next;
            if (mounted.current) setDialog(next);
        };
        // Only the newest answer is kept, so a slow old listing never replaces a newer one.
        const refresh = async () => {
            const seq = ++refreshSeq;
            let list: unknown;
            try {
                list = await api.listPlugins();
            } catch {
                return;
            }
            if (seq !== refreshSeq || !mounted.current || !Array.isArray(list)) return;
            const listed = list as PluginListing[];
            setPlugins(listed);
            setRunning((set) => {
                const kept = keepRunning(set, listed);
                return kept.size === set.size ? set : kept;
            });
        };

        const run = (p: PluginListing) => {
            const step = runStep(p);
            if (step.kind === 'broken') return inputs.current.notice(step.text);
            if (step.kind === 'review') return show({ kind: 'review', plugin: p });
            if (step.kind === 'off') return inputs.current.notice(translate('plugin.isOff', { name: p.manifest.name }));
            if (step.kind === 'inspector')
                return inputs.current.notice(translate('plugin.inspectorHint', { name: p.manifest.name, exts: step.exts }));
            // A page may read the selection as it loads: the application has it before the window
            // opens, not only once the hand-over follows the run.
            void api
                .pluginSelectionChanged({ ids: [...inputs.current.getShownIds()] })
                .catch(quiet)
                .then(() => api.runPlugin({ id: id(p) }))
                .then(
                    () => setRunning((set) => (set.has(id(p)) ? set : new Set([...set, id(p)]))),
                    (err: unknown) => fail('plugin.runFail', err, { name: p.manifest.name }),
                );
        };

        const install = async () => {
            try {
                const path = await api.pickPluginFile();
                if (path === null) return;
                const staged: unknown = await api.stagePluginInstall({ path });
                if (!isStaged(staged)) throw 'bad reply from the application';
                show({ kind: 'install', staged: { ...staged, replacesVersion: staged.replacesVersion ?? null } });
            } catch (err) {
                fail('plugin.readFail', err);
            }
        };

        const confirmInstall = async () => {
            const d = dialogNow.current;
            if (d?.kind !== 'install') return;
            dialogNow.current = null;
            setDialog(null);
            try {
                const listing = (await api.commitPluginInstall({ stagingId: d.staged.stagingId, grant: true })) as PluginListing | null;
                void refresh();
                inputs.current.notice(translate('plugin.installed', { name: listing?.manifest?.name ?? d.staged.manifest.name }));
            } catch (err) {
                fail('plugin.installFail', err);
            }
        };

        const togglePin = async (p: PluginListing) => {
            try {
                await api.setPluginPinned({ id: id(p), pinned: !p.pinned });
                void refresh();
            } catch (err) {
                fail('plugin.pinFail', err);
            }
        };

        const toggleEnabled = async (p: PluginListing) => {
            const step = toggleStep(p);
            if (step === 'review') return show({ kind: 'review', plugin: p });
            if (step === 'off') {
                await api.stopPlugin({ id: id(p) }).catch(quiet);
                try {
                    await api.setPluginEnabled({ id: id(p), enabled: false });
                } catch (err) {
                    return fail('plugin.offFail', err);
                }
                leave(id(p));
                return void refresh();
            }
            try {
                await api.setPluginEnabled({ id: id(p), enabled: true });
                void refresh();
            } catch (err) {
                fail('plugin.onFail', err);
            }
        };

        const confirmReview = async (p: PluginListing, grant: boolean) => {
            show(null);
            try {
                await api.setPluginGranted({ id: id(p), granted: grant });
            } catch (err) {
                return fail('plugin.permFail', err);
            }
            if (!grant) {
                void api.stopPlugin({ id: id(p) }).catch(quiet);
                leave(id(p));
            }
            void refresh();
        };

        const confirmUninstall = async (p: PluginListing) => {
            show(null);
            void api.stopPlugin({ id: id(p) }).catch(quiet);
            try {
                await api.uninstallPlugin({ id: id(p) });
            } catch (err) {
                return fail('plugin.uninstallFail', err);
            }
            leave(id(p));
            void refresh();
            inputs.current.notice(translate('plugin.removed', { name: p.manifest.name }));
        };

        return {
            refresh,
            run,
            install: () => void install(),
            togglePin: (p: PluginListing) => void togglePin(p),
            toggleEnabled: (p: PluginListing) => void toggleEnabled(p),
            openPermissions: (p: PluginListing) => show({ kind: 'review', plugin: p }),
            askUninstall: (p: PluginListing) => show({ kind: 'uninstall', plugin: p }),
            closeDialog: () => show(null),
            confirmInstall: () => void confirmInstall(),
            // Cancel, the close button and Escape of the install dialog.
            cancelInstall: () => show(null),
            confirmReview: (p: PluginListing, grant: boolean) => void confirmReview(p, grant),
            confirmUninstall: (p: PluginListing) => void confirmUninstall(p),
            revealDir: () =>
                void api.revealPluginsDir().catch((err: unknown) => fail('plugin.dirFail', err)),
            pinterest: () =>
                void openPinterestWindow(inputs.current.getSelectedIds().slice(0, PINTEREST_MAX_ITEMS)).catch((err: unknown) =>
                    fail('pinterest.openFail', err),
                ),
            // Leaving the window drops a package still waiting in its dialog.
            dispose: () => {
                show(null);
                mounted.current = false;
            },
        };
    }, []);

    useEffect(() => {
        mounted.current = true;
        void actions.refresh();
        const off = api.onPluginsChanged(() => void actions.refresh());
        return () => {
            off();
            actions.dispose();
        };
    }, [actions]);

    useOpenWindowsRun(plugins, (ids) => setRunning((set) => keepRunning(new Set([...set, ...ids]), plugins)));
    const live = isLive(plugins, running);
    const { refresh: _refresh, dispose: _dispose, ...rest } = actions;
    return useMemo(() => ({ ...rest, plugins, live, dialog }), [plugins, live, dialog]); // eslint-disable-line react-hooks/exhaustive-deps
}
