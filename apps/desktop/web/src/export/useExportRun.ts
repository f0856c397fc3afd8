// The export dialog's run: the destination check for name clashes, the export itself with its
// progress and outcome events, and the focus each step puts on its main button.
import { useEffect, useRef, useState } from 'react';
import { api, type ArgsOf } from '../api/api';
import type { PayloadOf } from '../api/contract.gen';
import type { useT } from '../i18n';
import { errorLine, exportOptions, exportRename, type ExportMode, type FormState } from './exportOptions';
import type { WatermarkPreset } from '../prefs/preferences';

// The form's options as the export commands read them.
type ContractOptions = ArgsOf<'export_items'>['options'];

export type Phase = 'form' | 'conflict' | 'running' | 'done';

export interface Conflicts {
    count: number;
    names: string[];
}

// What the export came to; `fileErrors`, beside `errors`, is absent when no error is a decoder's.
export type DonePayload = PayloadOf<'export-done'>;

export const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export interface ExportRequest {
    t: ReturnType<typeof useT>;
    ids: number[];
    mode: ExportMode;
    form: FormState;
    rename: { on: boolean; pattern: string; start: number };
    presets: WatermarkPreset[];
    dest: string | null;
    // The format form is remembered when an export starts.
    remember(form: FormState): void;
}

export function useExportRun(r: ExportRequest) {
    const { t, ids, mode } = r;
    const [phase, setPhase] = useState<Phase>('form');
    const [conflicts, setConflicts] = useState<Conflicts>({ count: 0, names: [] });
    const [progress, setProgress] = useState({ done: 0, total: ids.length });
    const [done, setDone] = useState<DonePayload | null>(null);
    const [error, setError] = useState('');

    const alive = useRef(true);
    const unlisten = useRef<(() => void)[] | null>(null);
    const chooseRef = useRef<HTMLButtonElement>(null);
    const keepBothRef = useRef<HTMLButtonElement>(null);
    const okRef = useRef<HTMLButtonElement>(null);

    useEffect(() => {
        alive.current = true;
        chooseRef.current?.focus();
        return () => {
            alive.current = false;
            unlisten.current?.forEach((u) => u());
            unlisten.current = null;
        };
    }, []);
    useEffect(() => {
        if (phase === 'conflict') keepBothRef.current?.focus();
        if (phase === 'done') okRef.current?.focus();
        if (phase === 'form') chooseRef.current?.focus();
    }, [phase]);

    const request = () => ({ options: exportOptions(mode, r.form, r.presets), rename: exportRename(mode, r.rename) });

    const start = async (onConflict: 'keepBoth' | 'skip') => {
        if (!unlisten.current) {
            unlisten.current = [
                api.onExportProgress(({ done, total }) => {
                    if (alive.current) setProgress({ done, total });
                }),
                api.onExportDone((p) => {
                    if (!alive.current) return;
                    setDone(p);
                    setPhase('done');
                }),
            ];
        }
        setProgress({ done: 0, total: ids.length });
        setPhase('running');
        const { options, rename: rn } = request();
        try {
            await api.exportItems({ ids, options: options as ContractOptions, destDir: r.dest ?? '', rename: rn, onConflict });
        } catch (err) {
            if (!alive.current) return;
            setError(errorLine(err, t));
            setPhase('form');
        }
    };

    const exportNow = async () => {
        const dest = r.dest;
        if (dest === null) return;
        setError('');
        if (mode === 'format') r.remember(r.form);
        const { options, rename: rn } = request();
        let answer: Conflicts;
        try {
            const got = (await api.exportConflicts({
                ids,
                options: options as ContractOptions,
                destDir: dest,
                rename: rn,
            })) as Partial<Conflicts> | null;
            answer = { count: num(got?.count), names: Array.isArray(got?.names) ? got.names.map(String) : [] };
        } catch (err) {
            if (alive.current) setError(errorLine(err, t));
            return;
        }
        if (!alive.current) return;
        if (answer.count > 0) {
            setConflicts(answer);
            setPhase('conflict');
        } else {
            void start('keepBoth');
        }
    };

    return { phase, setPhase, conflicts, progress, done, error, setError, alive, chooseRef, keepBothRef, okRef, start, exportNow };
}
