// The combine view: lays the chosen pictures out on one new sheet in a folder the user picks,
// then shows the sheet in the file manager.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { isRefusal, REFUSAL } from '../api/refusals';
import { formatCount } from '../common/format';
import { useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';
import './export.css';

export const COMBINE_WIDTH = 420;
export const CELL_MIN = 200;
export const CELL_MAX = 4000;
export const CELL_DEFAULT = 1600;
export const GAP_MAX = 200;
export const COLUMNS_MAX = 8;

type Layout = 'grid' | 'horizontal' | 'vertical';

const clampInt = (text: string, min: number, max: number, empty: number) => {
    const n = Math.trunc(Number(text));
    if (text.trim() === '' || !Number.isFinite(n)) return empty;
    return Math.min(max, Math.max(min, n));
};

// The cell edge field once left, or when the sheet is made: 200 to 4000, empty as 1600.
export const clampCellEdge = (text: string) => clampInt(text, CELL_MIN, CELL_MAX, CELL_DEFAULT);
export const clampColumns = (text: string) => clampInt(text, 1, COLUMNS_MAX, 2);
export const clampGap = (text: string) => clampInt(text, 0, GAP_MAX, 0);

export function combineErrorText(err: unknown, t: (key: string) => string): string {
    if (isRefusal(err, REFUSAL.destInSource)) return t('ex.destInSource');
    if (isRefusal(err, REFUSAL.tooLarge)) return t('combine.tooLarge');
    return String(err);
}

export interface CombineDialogProps {
    ids: number[];
    toast(text: string): void;
    onClose(): void;
}

export function CombineDialog({ ids, toast, onClose }: CombineDialogProps) {
    const t = useT();
    const [layout, setLayout] = useState<Layout>('grid');
    const [columns, setColumns] = useState(2);
    const [edgeText, setEdgeText] = useState(String(CELL_DEFAULT));
    const [gap, setGap] = useState(0);
    const [background, setBackground] = useState<'white' | 'black'>('white');
    const [format, setFormat] = useState<'jpeg' | 'png'>('jpeg');
    const [error, setError] = useState('');
    const [busy, setBusy] = useState(false);
    const alive = useRef(true);
    const runRef = useRef<HTMLButtonElement>(null);

    useEffect(() => {
        alive.current = true;
        runRef.current?.focus();
        return () => {
            alive.current = false;
        };
    }, []);

    const run = async () => {
        if (busy) return;
        setError('');
        const cellEdge = clampCellEdge(edgeText);
        setEdgeText(String(cellEdge));
        setBusy(true);
        let dest: string | null;
        try {
            dest = await api.pickFolder();
        } catch (err) {
            if (alive.current) {
                setError(String(err));
                setBusy(false);
            }
            return;
        }
        if (dest === null) {
            if (alive.current) setBusy(false);
            return;
        }
        const options = {
            layout,
            columns,
            gap,
            cellEdge,
            background: background === 'white' ? [255, 255, 255] : [0, 0, 0],
            format,
            quality: 90,
            fileName: null,
        };
        let written: unknown;
        try {
            written = await api.combineItems({ ids, options, destDir: dest });
        } catch (err) {
            if (alive.current) {
                setError(combineErrorText(err, t));
                setBusy(false);
            }
            return;
        }
        // The sheet exists now: say so and show it even if the view was closed meanwhile.
        toast(t('combine.done', { n: formatCount(ids.length) }));
        void Promise.resolve(api.revealPath({ path: String(written) })).catch(() => {});
        if (alive.current) onClose();
    };

    const seg = <V extends string>(value: V, set: (v: V) => void, choices: readonly (readonly [V, string])[], cls: string) => (
        <div className={`ex-seg ${cls}`}>
            {choices.map(([v, key]) => (
                <button key={v} type="button" data-value={v} className={value === v ? 'on' : undefined} disabled={busy} onClick={() => set(v)}>
                    {t(key)}
                </button>
            ))}
        </div>
    );

    return (
        <Modal title={t('combine.title', { n: formatCount(ids.length) })} onClose={onClose} width={COMBINE_WIDTH}>
            <div className="ex-dialog combine-dialog">
                <p className="modal-muted combine-note">{t('combine.note')}</p>
                <div className="ex-row">
                    <span className="ex-label">{t('combine.layout')}</span>
                    {seg(
                        layout,
                        setLayout,
                        [
                            ['grid', 'combine.grid'],
                            ['horizontal', 'combine.horizontal'],
                            ['vertical', 'combine.vertical'],
                        ],
                        'combine-layout',
                    )}
                </div>
                {layout === 'grid' && (
                    <label className="ex-row">
                        <span className="ex-label">{t('combine.columns')}</span>
                        <input
                            className="field combine-columns"
                            type="number"
                            min={1}
                            max={COLUMNS_MAX}
                            value={columns}
                            disabled={busy}
                            onChange={(e) => setColumns(clampColumns(e.target.value))}
                        />
                    </label>
                )}
                <label className="ex-row">
                    <span className="ex-label">{t('combine.size')}</span>
                    <input
                        className="field combine-size"
                        type="number"
                        min={CELL_MIN}
                        max={CELL_MAX}
                        step={100}
                        value={edgeText}
                        disabled={busy}
                        onChange={(e) => setEdgeText(e.target.value)}
                        onBlur={() => setEdgeText(String(clampCellEdge(edgeText)))}
                    />
                </label>
                <label className="ex-row">
                    <span className="ex-label">{t('combine.gap')}</span>
                    <input
                        className="field combine-gap"
                        type="number"
                        min={0}
                        max={GAP_MAX}
                        value={gap}
                        disabled={busy}
                        onChange={(e) => setGap(clampGap(e.target.value))}
                    />
                </label>
                <div className="ex-row">
                    <span className="ex-label">{t('combine.background')}</span>
                    {seg(
                        background,
                        setBackground,
                        [
                            ['white', 'combine.white'],
                            ['black', 'combine.black'],
                        ],
                        'combine-background',
                    )}
                </div>
                <div className="ex-row">
                    <span className="ex-label">{t('combine.format')}</span>
                    {seg(
                        format,
                        setFormat,
                        [
                            ['jpeg', 'ex.fmt.jpeg'],
                            ['png', 'ex.fmt.png'],
                        ],
                        'combine-format',
                    )}
                </div>
                {error && (
                    <p className="ex-error" role="alert">
                        {error}
                    </p>
                )}
                <div className="modal-foot">
                    <button type="button" className="btn combine-cancel" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button ref={runRef} type="button" className="btn primary combine-run" disabled={busy} onClick={() => void run()}>
                        {t(busy ? 'combine.working' : 'combine.run')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}
