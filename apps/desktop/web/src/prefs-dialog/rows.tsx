// The preferences dialog's rows as data: each tab is a table of rows (label key, hint key,
// control), so the tab view and the search over all tabs draw the very same rows.
import type { ReactNode } from 'react';
import { Choice, type Option, type Row, Switch, type Translate } from '../common/rows';
import type { Preferences } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import type { Backend, BackendActions } from './backend';
import type { SourceFolder } from '../model/locations';

export { Button, Choice, heading, hintOf, Keys, keyRow, labelOf, type Option, type Row, Switch } from '../common/rows';

export interface TabContext {
    t: Translate;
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

