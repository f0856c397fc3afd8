// The preferences dialog's rows as data: each tab is a table of rows (label key, hint key,
// control), so the tab view and the search over all tabs draw the very same rows.
import type { ReactNode } from 'react';
import type { Values } from '../i18n';
import type { Preferences } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import type { Backend, BackendActions } from './backend';
import type { SourceFolder } from '../model/locations';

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

export interface TabContext {
    t: (key: string, values?: Values) => string;
    prefs: Preferences;
    update: Update;
    folders: readonly SourceFolder[];
    toast: (text: string) => void;
    backend: Backend;
    actions: BackendActions;
    // Opens the password dialog in a mode.
    openPassword: (mode: 'new' | 'change' | 'reset') => void;
    // The Download tab's revoke warning and similar confirmation blocks.
    confirm: string | null;
    setConfirm: (which: string | null) => void;
    setLanguage: (lang: 'vi' | 'en') => void;
    showTab: (id: string) => void;
    onDorskAlbums: () => void;
}

export interface Tab {
    id: string;
    rows: (ctx: TabContext) => Row[];
    // A tab drawn by a hosted view rather than by its rows.
    view?: (ctx: TabContext) => ReactNode;
}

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

// A switch row over one boolean preference.
export function prefSwitch(ctx: TabContext, id: string, label: string, field: keyof Preferences, extra: Partial<Row> = {}): Row {
    const on = ctx.prefs[field] === true;
    return {
        id,
        label,
        control: <Switch label={ctx.t(label)} on={on} onChange={() => ctx.update({ [field]: !on } as Partial<Preferences>)} />,
        ...extra,
    };
}

export function choiceRow(
    ctx: TabContext,
    id: string,
    label: string,
    value: string,
    options: readonly Option[],
    onChange: (value: string) => void,
    extra: Partial<Row> = {},
): Row {
    return { id, label, control: <Choice label={ctx.t(label)} value={value} options={options} onChange={onChange} />, ...extra };
}

// A choice row over one preference.
export function prefChoice(
    ctx: TabContext,
    id: string,
    label: string,
    field: keyof Preferences,
    options: readonly [value: string, labelKey: string, disabled?: boolean][],
    extra: Partial<Row> = {},
): Row {
    return choiceRow(
        ctx,
        id,
        label,
        String(ctx.prefs[field] ?? options[0][0]),
        options.map(([value, key, disabled]) => ({ value, label: ctx.t(key), disabled })),
        (v) => ctx.update({ [field]: coerce(ctx.prefs[field], v) } as Partial<Preferences>),
        extra,
    );
}

// Choices are strings; a numeric preference stays a number.
function coerce(old: unknown, value: string): unknown {
    return typeof old === 'number' ? Number(value) : value;
}

export function labelOf(t: TabContext['t'], row: Row): string {
    return row.literalLabel ? row.label : t(row.label, row.labelValues);
}

export function hintOf(t: TabContext['t'], row: Row): string | null {
    if (row.hint === undefined) return null;
    return row.literalHint ? row.hint : t(row.hint, row.hintValues);
}

export const heading = (id: string, label: string, control?: ReactNode): Row => ({ id, label, heading: true, control });

export const keyRow = (id: string, label: string, keys: string): Row => ({ id, label, control: <Keys text={keys} /> });
