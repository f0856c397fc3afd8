// Files and folders dragged in from the file manager: a card says what a drop would do, the drop
// adds folders, imports files in place or copies them, and a strip shows the copies' progress.
// Mounted once with the main window; invisible until a drag arrives.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import type { PayloadOf } from '../api/contract.gen';
import { errorText } from '../common/errors';
import { formatCount } from '../common/format';
import { data } from '../data/data';
import { translate, useT } from '../i18n';
import type { Preferences } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import { ImportDialog } from './ImportDialog';
import { copyToastText, overlayLines, parentFolders, readCopyReport, readPlan, type DropPlan, type ImportWay } from './plan';
import { DragRelay, type NativeDragType } from './relay';
import './drop.css';

export interface DropFolder {
    id: number;
    [more: string]: unknown;
}

export interface OpenVFolder {
    id: number;
    name: string;
}

export interface DropViewProps {
    settings: Preferences;
    update: Update;
    vfolder: OpenVFolder | null;
    // Folders were added; `open` asks to show the one folder when exactly one was added.
    onFoldersAdded(folders: DropFolder[], open: boolean): void;
    onItems(ids: number[]): void;
    toast(text: string): void;
}

interface FileDrag {
    answer: Promise<DropPlan>;
}

interface NativeDrag {
    type: NativeDragType;
    paths: string[];
    x: number;
    y: number;
}

// The shell sends the web view's logical pixels, which are the page's CSS pixels.
export function readNativeDrag(p: PayloadOf<'file-drop'>): NativeDrag {
    return { type: p.type, paths: p.paths, x: p.position.x, y: p.position.y };
}

const idsOf = (v: unknown): number[] => (Array.isArray(v) ? v.filter((n): n is number => typeof n === 'number') : []);

export function DropView(props: DropViewProps) {
    const t = useT();
    const [lines, setLines] = useState<string[] | null>(null);
    const [dialog, setDialog] = useState<{ plan: DropPlan; vfolder: OpenVFolder | null } | null>(null);
    const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
    const latest = useRef(props);
    latest.current = props;
    const current = useRef<FileDrag | null>(null);
    const relay = useRef<DragRelay | null>(null);

    const say = (text: string) => latest.current.toast(text);

    const handOn = async (ids: number[], vf: OpenVFolder | null) => {
        if (ids.length === 0) return;
        if (vf) {
            try {
                await data.addToVFolder(vf.id, ids);
            } catch (err) {
                say(translate('drop.addFail', { name: vf.name, err: errorText(err) }));
            }
        }
        latest.current.onItems(ids);
    };

    // A failed import counts as no items, and says why.
    const importFiles = async (paths: string[]): Promise<number[]> => {
        try {
            return idsOf(await api.importDropped({ paths }));
        } catch (err) {
            say(translate('drop.importFail', { err: errorText(err) }));
            return [];
        }
    };

    const addFolders = async (paths: string[]): Promise<DropFolder[]> => {
        const added: DropFolder[] = [];
        for (const path of paths) {
            try {
                const folder: DropFolder = { ...(await api.addFolder({ path })) };
                added.push(folder);
            } catch (err) {
                say(translate('drop.addDirFail', { err: errorText(err) }));
            }
        }
        return added;
    };

    const readInPlace = async (files: string[], vf: OpenVFolder | null) => {
        const added = await addFolders(parentFolders(files));
        if (added.length > 0) latest.current.onFoldersAdded(added, false);
        await handOn(await importFiles(files), vf);
    };

    const copyInto = async (dest: string, files: string[], vf: OpenVFolder | null) => {
        setProgress({ done: 0, total: files.length });
        let ids: number[] = [];
        try {
            const report = readCopyReport(await api.copyIntoLibrary({ dest, paths: files }));
            say(copyToastText(report, latest.current.settings.notifyDuplicates));
            ids = report.itemIds;
        } catch (err) {
            say(translate('drop.copyFail', { err: errorText(err) }));
        } finally {
            setProgress(null);
        }
        await handOn(ids, vf);
    };

    const act = async (plan: DropPlan, vf: OpenVFolder | null) => {
        const added = await addFolders(plan.newDirs);
        if (added.length > 0) latest.current.onFoldersAdded(added, plan.newFiles.length === 0 && plan.inSource.length === 0);
        if (plan.inSource.length > 0) await handOn(await importFiles(plan.inSource), vf);
        if (plan.newFiles.length > 0) {
            const { dropMode, copyDest } = latest.current.settings;
            if (dropMode === 'inplace') await readInPlace(plan.newFiles, vf);
            else if (dropMode === 'copy' && copyDest) await copyInto(copyDest, plan.newFiles, vf);
            else setDialog({ plan, vfolder: vf });
        }
        if (plan.newDirs.length === 0 && plan.inSource.length === 0 && plan.newFiles.length === 0)
            say(translate(plan.knownDirs.length > 0 ? 'drop.known' : 'drop.nothing'));
    };

    const native = (drag: NativeDrag) => {
        const r = relay.current;
        if (drag.type === 'enter') {
            if (drag.paths.length > 0 && !r?.active()) {
                const answer = api.classifyDrop({ paths: drag.paths }).then(readPlan);
                const mine: FileDrag = { answer };
                current.current = mine;
                setLines([translate('drop.reading')]);
                answer.then(
                    (plan) => {
                        if (current.current !== mine) return;
                        const s = latest.current.settings;
                        setLines(overlayLines(plan, s, latest.current.vfolder?.name ?? null));
                    },
                    (err: unknown) => {
                        if (current.current === mine) setLines([translate('drop.readFail', { err: errorText(err) })]);
                    },
                );
                return;
            }
            current.current = null;
            setLines(null);
            r?.native('enter', drag.x, drag.y);
            return;
        }
        const mine = current.current;
        if (!mine) {
            r?.native(drag.type, drag.x, drag.y);
            return;
        }
        if (drag.type === 'over') return;
        current.current = null;
        setLines(null);
        if (drag.type !== 'drop') return;
        const vf = latest.current.vfolder;
        mine.answer.then(
            (plan) => void act(plan, vf),
            (err: unknown) => say(translate('drop.importFail', { err: errorText(err) })),
        );
    };
    const nativeRef = useRef(native);
    nativeRef.current = native;

    useEffect(() => {
        const r = new DragRelay();
        relay.current = r;
        const uninstall = r.install();
        const stopDrag = api.onFileDrop((p) => nativeRef.current(readNativeDrag(p)));
        // Every copy's progress, transfers' included.
        const stopProgress = api.onCopyProgress(({ done, total }) => setProgress(done >= total ? null : { done, total }));
        return () => {
            stopDrag();
            stopProgress();
            uninstall();
            relay.current = null;
            current.current = null;
        };
    }, []);

    const chooseDest = () => {
        api.pickFolder().then(
            (path: unknown) => {
                if (typeof path === 'string' && path !== '') latest.current.update({ copyDest: path });
            },
            () => {},
        );
    };

    const runImport = (way: ImportWay, remember: boolean) => {
        const shown = dialog;
        if (!shown) return;
        setDialog(null);
        if (remember) latest.current.update({ dropMode: way });
        const dest = latest.current.settings.copyDest;
        if (way === 'copy' && dest) void copyInto(dest, shown.plan.newFiles, shown.vfolder);
        else if (way === 'inplace') void readInPlace(shown.plan.newFiles, shown.vfolder);
    };

    return (
        <>
            {lines && (
                <div className="drop-overlay" data-region="drop-overlay">
                    <div className="drop-card">
                        {lines.map((line, i) => (
                            <div key={i} className="drop-line">
                                {line}
                            </div>
                        ))}
                    </div>
                </div>
            )}
            {progress && (
                <div className="bg-bar drop-strip" data-region="copy-strip" data-done={progress.done} data-total={progress.total}>
                    <div className="bg-bar-fill" style={{ width: `${progress.total > 0 ? Math.min(100, (progress.done / progress.total) * 100) : 0}%` }} />
                    <span className="bg-bar-text">{t('drop.copying', { done: formatCount(progress.done), total: formatCount(progress.total) })}</span>
                </div>
            )}
            {dialog && (
                <ImportDialog
                    plan={dialog.plan}
                    copyDest={props.settings.copyDest}
                    chooseDest={chooseDest}
                    onImport={runImport}
                    onCancel={() => setDialog(null)}
                />
            )}
        </>
    );
}
