// A settings row as data (label key, hint key, control) with the controls rows are made of, so
// that a settings view and the search over all of them draw the very same rows, whichever
// feature a row belongs to.
import type { ReactNode } from 'react';
import type { Values } from '../i18n';

export interface Row {
    // Stable within its tab; tests and styles find rows by it.
    id: string;
    label: string;
    labelValues?: Values;
    hint?: string;
    hintValues?: Values;
    // Texts shown as they are (names, key caps) rather than dictionary keys.
    literalLabel?: boolean;
    literalHint?: boolean;
    heading?: boolean;
    indent?: boolean;
    // The reason key when dimmed: the row's controls are off and its tooltip says why.
    dim?: string | null;
    control?: ReactNode;
    // Below the row in the tab view only (hosted views, confirmation blocks, paths).
    block?: ReactNode;
    // A row that draws itself whole (it is hosted from another view).
    custom?: ReactNode;
}

export type Translate = (key: string, values?: Values) => string;

// ---- Controls.

export function Switch({ on, onChange, disabled, label }: { on: boolean; onChange: () => void; disabled?: boolean; label: string }) {
    return (
        <input
            type="checkbox"
            role="switch"
            className="pf-switch"
            aria-label={label}
            checked={on}
            disabled={disabled}
            onChange={onChange}
        />
    );
}

export interface Option {
    value: string;
    label: string;
    disabled?: boolean;
}

export function Choice({
    value,
    options,
    onChange,
    disabled,
    label,
}: {
    value: string;
    options: readonly Option[];
    onChange: (value: string) => void;
    disabled?: boolean;
    label: string;
}) {
    return (
        <select className="pf-choice" aria-label={label} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
            {options.map((o) => (
                <option key={o.value} value={o.value} disabled={o.disabled}>
                    {o.label}
                </option>
            ))}
        </select>
    );
}

export function Keys({ text }: { text: string }) {
    return <kbd className="pf-kbd">{text}</kbd>;
}

export function Button({
    label,
    onClick,
    primary,
    disabled,
    title,
    className,
}: {
    label: string;
    onClick: () => void;
    primary?: boolean;
    disabled?: boolean;
    title?: string;
    className?: string;
}) {
    return (
        <button
            type="button"
            className={`btn${primary ? ' primary' : ''}${className ? ` ${className}` : ''}`}
            disabled={disabled}
            title={title}
            onClick={onClick}
        >
            {label}
        </button>
    );
}

export function labelOf(t: Translate, row: Row): string {
    return row.literalLabel ? row.label : t(row.label, row.labelValues);
}

export function hintOf(t: Translate, row: Row): string | null {
    if (row.hint === undefined) return null;
    return row.literalHint ? row.hint : t(row.hint, row.hintValues);
}

export const heading = (id: string, label: string, control?: ReactNode): Row => ({ id, label, heading: true, control });

export const keyRow = (id: string, label: string, keys: string): Row => ({ id, label, control: <Keys text={keys} /> });
