// The card-import view of the main window: opens the setup when a card comes in or the user asks,
// queues the cards that come in meanwhile, and keeps one run panel per started or running copy.
import { useEffect, useReducer, useState } from 'react';
import { CardImportDialog } from './CardImportDialog';
import { IngestPanel } from './IngestPanel';
import type { IngestApi } from './ingestApi';
import { recordRuns, type RunBacklog } from './runBacklog';
import type { Started } from './useSetup';

export type OpenDialog = null | 'picker' | { root: string };

export interface PanelEntry {
    root: string;
    label: string;
    show: string;
    seq: number;
    // When the copy began (ms since the epoch); 0 when not known.
    startedMs: number;
}

export interface ManagerState {
    open: OpenDialog;
    queue: string[];
    panels: PanelEntry[];
    seq: number;
}

export type ManagerAction =
    | { type: 'card'; root: string }
    | { type: 'removed'; root: string }
    | { type: 'openPicker' }
    | { type: 'pick'; root: string }
    | { type: 'close' }
    | { type: 'started'; root: string; label: string; show: string; startedMs?: number }
    | { type: 'running'; entries: { root: string; label: string; show: string; startedMs?: number }[] }
    | { type: 'panelClose'; root: string }
    | { type: 'copyAgain'; root: string };

export const initialManager: ManagerState = { open: null, queue: [], panels: [], seq: 0 };

const rootOf = (open: OpenDialog) => (open !== null && open !== 'picker' ? open.root : null);

// The next queued card, or no dialog.
function next(s: ManagerState): ManagerState {
    const [head, ...rest] = s.queue;
    return { ...s, open: head === undefined ? null : { root: head }, queue: rest };
}

function addPanel(s: ManagerState, p: Omit<PanelEntry, 'seq' | 'startedMs'> & { startedMs?: number }): ManagerState {
    return { ...s, panels: [...s.panels, { ...p, startedMs: p.startedMs ?? 0, seq: s.seq + 1 }], seq: s.seq + 1 };
}

export function managerReducer(s: ManagerState, a: ManagerAction): ManagerState {
    switch (a.type) {
        case 'card':
            if (s.open === null) return { ...s, open: { root: a.root } };
            if (rootOf(s.open) === a.root || s.queue.includes(a.root)) return s;
            return { ...s, queue: [...s.queue, a.root] };
        case 'removed': {
            const rest = { ...s, queue: s.queue.filter((r) => r !== a.root) };
            return rootOf(s.open) === a.root ? next(rest) : rest;
        }
        case 'openPicker':
            return s.open === null ? { ...s, open: 'picker' } : s;
        case 'pick':
            return { ...s, open: { root: a.root }, queue: s.queue.filter((r) => r !== a.root) };
        case 'close':
            return next(s);
        case 'started': {
            const closed = next(s);
            return addPanel(
                { ...closed, panels: closed.panels.filter((p) => p.root !== a.root) },
                { root: a.root, label: a.label, show: a.show, startedMs: a.startedMs },
            );
        }
        case 'running':
            return a.entries.reduce(
                (acc, e) =>
                    acc.panels.some((p) => p.root === e.root)
                        ? acc
                        : addPanel(acc, { root: e.root, label: e.label, show: e.show, startedMs: e.startedMs }),
                s,
            );
        case 'panelClose':
            return { ...s, panels: s.panels.filter((p) => p.root !== a.root) };
        case 'copyAgain': {
            const rest = { ...s, panels: s.panels.filter((p) => p.root !== a.root) };
            return s.open === null ? { ...rest, open: { root: a.root } } : rest;
        }
    }
}

export interface CardImportManagerProps {
    ingest: IngestApi;
    onDorsk: (ids: number[], show: string) => void;
    onDrive: (ids: number[], show: string) => void;
    toast: (text: string) => void;
    // Ctrl+Shift+I opens the picker: only the in-page model offers it, the application has its menu.
    pickerKey?: boolean;
}

export function CardImportManager({ ingest, onDorsk, onDrive, toast, pickerKey = false }: CardImportManagerProps) {
    const [s, dispatch] = useReducer(managerReducer, initialManager);
    const [backlog, setBacklog] = useState<RunBacklog | null>(null);

    // Listens before any run starts, so a panel mounted on the start's answer misses nothing.
    useEffect(() => {
        const recorder = recordRuns(ingest);
        setBacklog(recorder);
        return () => recorder.stop();
    }, [ingest]);

    useEffect(() => {
        let live = true;
        ingest.state().then(
            (st) => live && Array.isArray(st?.running) && dispatch({ type: 'running', entries: st.running }),
            () => {
                // No panels for runs we cannot see.
            },
        );
        const offs = [
            ingest.onCard((c) => dispatch({ type: 'card', root: c.root })),
            ingest.onCardRemoved((c) => dispatch({ type: 'removed', root: c.root })),
            ingest.onOpen(() => dispatch({ type: 'openPicker' })),
        ];
        return () => {
            live = false;
            offs.forEach((off) => off());
        };
    }, [ingest]);

    useEffect(() => {
        if (!pickerKey) return;
        const onKey = (e: KeyboardEvent) => {
            if (e.code === 'KeyI' && e.shiftKey && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                dispatch({ type: 'openPicker' });
            }
        };
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, [pickerKey]);

    const root = rootOf(s.open);
    const started = ({ root: r, card, show }: Started) =>
        dispatch({ type: 'started', root: r, label: card.label, show, startedMs: Date.now() });
    // Cards of one label (two bodies of one model) are told apart by when their copy began.
    const shared = (label: string) => s.panels.filter((q) => q.label === label).length > 1;
    return (
        <>
            {s.open !== null ? (
                <CardImportDialog
                    key={root ?? 'picker'}
                    ingest={ingest}
                    root={root}
                    onPick={(r) => dispatch({ type: 'pick', root: r })}
                    onClose={() => dispatch({ type: 'close' })}
                    onStarted={started}
                />
            ) : null}
            {s.panels.length > 0 ? (
                <div className="ig-stack" data-region="ingest-panels">
                    {s.panels.map((p) => (
                        <IngestPanel
                            key={`${p.root}#${p.seq}`}
                            ingest={ingest}
                            backlog={backlog}
                            root={p.root}
                            label={p.label}
                            startedMs={shared(p.label) && p.startedMs > 0 ? p.startedMs : undefined}
                            show={p.show}
                            onDorsk={onDorsk}
                            onDrive={onDrive}
                            toast={toast}
                            onClose={() => dispatch({ type: 'panelClose', root: p.root })}
                            onCopyAgain={() => dispatch({ type: 'copyAgain', root: p.root })}
                        />
                    ))}
                </div>
            ) : null}
        </>
    );
}
