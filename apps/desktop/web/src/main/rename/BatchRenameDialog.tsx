// The batch rename dialog: a pattern with the export rename's tokens and a start number, a
// preview of the first new names, and the list of [id, new title] handed to `apply`.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import type { Item } from '../../model/useItemList';
import { DATE_TOKEN, INDEX_TOKEN, ORIGINAL_TOKEN, blankPattern, needsDates, newTitles } from './renamePattern';
import './rename.css';

export const PREVIEW_COUNT = 3;

export interface DateSource {
    takenDates(ids: number[]): Promise<unknown>;
}

export interface BatchRenameDialogProps {
    items: readonly Item[];
    apply(pairs: [number, string][]): void;
    close(): void;
    dates?: DateSource;
}

const TOKENS: readonly [string, string][] = [
    [DATE_TOKEN, 'tags.fmtDate'],
    [INDEX_TOKEN, 'tags.fmtIndex'],
    [ORIGINAL_TOKEN, 'tags.fmtOrig'],
];

// A capture-time answer as the dialog uses it: one text or null per item.
function takenList(answer: unknown, n: number): (string | null)[] | null {
    if (!Array.isArray(answer) || answer.length !== n) return null;
    return answer.map((v) => (typeof v === 'string' ? v : null));
}

const apiDates: DateSource = { takenDates: (ids) => api.takenDates({ ids }) };

export function BatchRenameDialog({ items, apply, close, dates = apiDates }: BatchRenameDialogProps) {
    const t = useT();
    const [pattern, setPattern] = useState('');
    const [start, setStart] = useState(1);
    // undefined: not asked yet; null: asked and failed (no date part for anyone).
    const [taken, setTaken] = useState<(string | null)[] | null | undefined>(undefined);
    // One request per dialog, however often the pattern changes.
    const request = useRef<Promise<unknown> | null>(null);
    const field = useRef<HTMLInputElement>(null);

    const wantsDates = needsDates(pattern);
    useEffect(() => {
        if (!wantsDates) return;
        if (request.current === null) request.current = dates.takenDates(items.map((it) => it.id));
        let live = true;
        request.current.then(
            (answer) => live && setTaken(takenList(answer, items.length)),
            () => live && setTaken(null),
        );
        return () => {
            live = false;
        };
    }, [wantsDates, items, dates]);

    const titles = newTitles(items, pattern, start, taken ?? null);
    const blank = blankPattern(pattern);

    const insert = (token: string) => {
        const el = field.current;
        const at = el?.selectionStart ?? pattern.length;
        const to = el?.selectionEnd ?? at;
        setPattern(pattern.slice(0, at) + token + pattern.slice(to));
        requestAnimationFrame(() => {
            el?.focus();
            el?.setSelectionRange(at + token.length, at + token.length);
        });
    };

    const submit = () => {
        if (blank) return;
        apply(titles);
        close();
    };

    return (
        <Modal title={t('tags.renameN', { n: items.length })} onClose={close} width={480}>
            <div className="ren-dialog">
                <p className="ren-note">{t('ren.note')}</p>
                <input
                    ref={field}
                    className="ren-pattern"
                    type="text"
                    value={pattern}
                    placeholder={t('tags.format')}
                    spellCheck={false}
                    autoFocus
                    onChange={(e) => setPattern(e.target.value)}
                    onKeyDown={(e) => {
                        if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                            e.preventDefault();
                            submit();
                        }
                    }}
                />
                <div className="ren-tokens">
                    {TOKENS.map(([token, key]) => (
                        <button key={token} type="button" className="btn ren-token" data-token={token} onClick={() => insert(token)}>
                            {t(key)} <code>{token}</code>
                        </button>
                    ))}
                </div>
                <label className="ren-start">
                    {t('tags.startAt')}
                    <input
                        type="number"
                        min={0}
                        value={start}
                        onChange={(e) => {
                            const n = Math.trunc(Number(e.target.value));
                            setStart(Number.isFinite(n) && n >= 0 ? n : 0);
                        }}
                    />
                </label>
                <div className="ren-preview">
                    <div className="ren-preview-title">{t('tags.preview')}</div>
                    <div className="ren-row ren-head">
                        <span>{t('ren.current')}</span>
                        <span>{t('tags.newName')}</span>
                    </div>
                    {items.slice(0, PREVIEW_COUNT).map((it, i) => (
                        <div key={it.id} className="ren-row" data-id={it.id}>
                            <span className="ren-old">{it.title || it.name}</span>
                            <span className="ren-new">{blank ? '' : titles[i][1]}</span>
                        </div>
                    ))}
                </div>
                <div className="modal-actions">
                    <button type="button" className="btn" onClick={close}>
                        {t('common.cancel')}
                    </button>
                    <button type="button" className="btn primary ren-apply" disabled={blank} onClick={submit}>
                        {t('tags.rename')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}
