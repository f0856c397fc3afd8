// The smart-folder editor's form (groups of rule rows) and its two conversions to and from the
// library's rule tree. Pure functions: the editor converts on every change.

export interface SmartRule {
    kind: 'rule';
    field: string;
    op: string;
    value?: unknown;
}

export interface SmartGroup {
    kind: 'group';
    mode: 'all' | 'any';
    children: SmartNode[];
    negate?: boolean;
}

export type SmartNode = SmartRule | SmartGroup;

export type FieldKind =
    | 'text'
    | 'textNull'
    | 'type'
    | 'tags'
    | 'folders'
    | 'color'
    | 'date'
    | 'number'
    | 'shape'
    | 'rating'
    | 'dorskAlbum'
    | 'presence';

export interface Unit {
    name: string;
    factor: number;
}

export interface FieldDef {
    field: string;
    label: string;
    kind: FieldKind;
    units?: readonly Unit[];
}

export const FIELDS: readonly FieldDef[] = [
    { field: 'name', label: 'scope.name', kind: 'text' },
    { field: 'ext', label: 'ins.type', kind: 'type' },
    { field: 'tags', label: 'filter.tags', kind: 'tags' },
    { field: 'folders', label: 'ins.folders', kind: 'folders' },
    { field: 'color', label: 'filter.color', kind: 'color' },
    { field: 'dateAdded', label: 'ins.dateImported', kind: 'date' },
    { field: 'dateModified', label: 'sort.dateModified', kind: 'date' },
    { field: 'url', label: 'se.website', kind: 'textNull' },
    { field: 'note', label: 'filter.note', kind: 'textNull' },
    { field: 'width', label: 'se.width', kind: 'number' },
    { field: 'height', label: 'se.height', kind: 'number' },
    {
        field: 'size',
        label: 'sort.size',
        kind: 'number',
        units: [
            { name: 'KB', factor: 1024 },
            { name: 'MB', factor: 1048576 },
        ],
    },
    { field: 'shape', label: 'filter.shape', kind: 'shape' },
    { field: 'rating', label: 'filter.rating', kind: 'rating' },
    { field: 'comment', label: 'se.comments', kind: 'textNull' },
    {
        field: 'duration',
        label: 'se.videoDuration',
        kind: 'number',
        units: [
            { name: 'sec', factor: 1000 },
            { name: 'min', factor: 60000 },
            { name: 'hour', factor: 3600000 },
        ],
    },
    { field: 'camera', label: 'filter.camera', kind: 'textNull' },
    { field: 'lens', label: 'filter.lens', kind: 'textNull' },
    { field: 'iso', label: 'filter.iso', kind: 'number' },
    { field: 'focalLength', label: 'se.focal', kind: 'number' },
    { field: 'dorskAlbum', label: 'se.dorskAlbum', kind: 'dorskAlbum' },
    { field: 'clientNote', label: 'se.clientNote', kind: 'presence' },
    { field: 'finalChanges', label: 'se.finalChanges', kind: 'dorskAlbum' },
];

export interface OperatorDef {
    op: string;
    label: string;
}

const TEXT_OPS: OperatorDef[] = [
    { op: 'contains', label: 'op.contains' },
    { op: 'notContains', label: 'op.excludesL' },
    { op: 'is', label: 'op.equals' },
];
const NULL_OPS: OperatorDef[] = [
    { op: 'isEmpty', label: 'op.null' },
    { op: 'isNotEmpty', label: 'op.notNull' },
];
const IS_OPS: OperatorDef[] = [
    { op: 'is', label: 'op.is' },
    { op: 'isNot', label: 'op.isNot' },
];
const LIST_OPS: OperatorDef[] = [{ op: 'is', label: 'op.equals' }, { op: 'isNot', label: 'op.excludesU' }, ...NULL_OPS];

export const OPERATORS: Readonly<Record<FieldKind, readonly OperatorDef[]>> = {
    text: TEXT_OPS,
    textNull: [...TEXT_OPS, ...NULL_OPS],
    type: IS_OPS,
    tags: LIST_OPS,
    folders: LIST_OPS,
    color: [
        { op: 'is', label: 'op.similar' },
        { op: 'isNot', label: 'op.notSimilar' },
    ],
    date: [
        { op: 'lt', label: 'op.before' },
        { op: 'gt', label: 'op.after' },
        { op: 'between', label: 'op.between' },
        { op: 'withinDays', label: 'op.within' },
    ],
    number: [
        { op: 'gt', label: 'op.gt' },
        { op: 'lt', label: 'op.lt' },
        { op: 'is', label: 'op.equals' },
        { op: 'between', label: 'op.between' },
    ],
    shape: IS_OPS,
    rating: [...IS_OPS, { op: 'gt', label: 'op.gt' }, { op: 'lt', label: 'op.lt' }],
    dorskAlbum: IS_OPS,
    presence: [
        { op: 'isNotEmpty', label: 'op.notNull' },
        { op: 'isEmpty', label: 'op.null' },
    ],
};

export const SHAPES = ['landscape', 'portrait', 'square', 'panoramaH', 'panoramaV'] as const;

// New colour rules take these; a stored colour rule keeps its own.
export const COLOR_DEFAULTS = { tolerance: 20, minRatio: 0.05 } as const;

export interface FormRow {
    field: string;
    op: string;
    a: string;
    b: string;
    unit: number;
    // A stored colour rule's keys besides "rgb", written back as they were.
    colorRest?: Record<string, unknown>;
}

// A stored node the form cannot show (a field it does not offer, an operator outside the field's
// menu, a group below a group): shown read-only and written back unchanged.
export interface KeptRow {
    kept: SmartNode;
}

export type FormEntry = FormRow | KeptRow;

export interface FormGroup {
    mode: 'all' | 'any';
    truth: boolean;
    rows: FormEntry[];
}

export interface SmartForm {
    groups: FormGroup[];
    // The one group stands for the stored root itself (a root that was not a list of groups),
    // so an unchanged "all" root is written back without a wrapper.
    fromRoot?: boolean;
}

export const isKept = (row: FormEntry): row is KeptRow => 'kept' in row;

export function fieldDef(field: string): FieldDef | undefined {
    return FIELDS.find((f) => f.field === field);
}

export const newRow = (): FormRow => ({ field: 'name', op: 'contains', a: '', b: '', unit: 0 });
export const newGroup = (): FormGroup => ({ mode: 'all', truth: true, rows: [newRow()] });

export const takesValue = (op: string) => op !== 'isEmpty' && op !== 'isNotEmpty';

// A new field starts on the first operator of its kind with empty texts and unit.
export function withField(row: FormRow, field: string): FormRow {
    const def = fieldDef(field);
    return { field, op: def ? OPERATORS[def.kind][0].op : row.op, a: '', b: '', unit: 0 };
}

export function withOperator(row: FormRow, op: string): FormRow {
    return { ...row, op, a: '', b: '' };
}

// ---- Dates: "YYYY-MM-DD" in the local zone.

const DAY_MS = 86_400_000;

export function dayStart(text: string): number | null {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
    if (!m) return null;
    const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
    const date = new Date(y, mo - 1, d);
    date.setFullYear(y); // years below 100 are not 19xx
    if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
    return date.getTime();
}

const dayEnd = (start: number) => start + DAY_MS - 1;

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

export function dateText(ms: unknown): string {
    if (typeof ms !== 'number' || !Number.isFinite(ms)) return '';
    const d = new Date(ms);
    if (Number.isNaN(d.getTime())) return '';
    return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// ---- Colours: "#rrggbb".

export function parseColor(text: string): [number, number, number] | null {
    const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text.trim());
    return m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)] : null;
}

function colorText(rgb: unknown): string {
    if (!Array.isArray(rgb) || rgb.length !== 3) return '';
    if (!rgb.every((c) => Number.isInteger(c) && c >= 0 && c <= 255)) return '';
    return `#${rgb.map((c: number) => c.toString(16).padStart(2, '0')).join('')}`;
}

// ---- Numbers.

function parseNumber(text: string): number | null {
    const t = text.trim();
    if (t === '') return null;
    const n = Number(t);
    return Number.isFinite(n) ? n : null;
}

// Halves upwards: Math.round's own rule.
const scaled = (n: number, factor: number) => Math.round(n * factor);

function plainText(value: unknown): string {
    if (value === null || value === undefined) return '';
    if (typeof value === 'string') return value;
    if (typeof value === 'number' || typeof value === 'boolean') return String(value);
    return JSON.stringify(value);
}

// ---- Form → tree.

// A row's value; undefined when the row is incomplete and left out.
function rowValue(row: FormRow, kind: FieldKind, units: readonly Unit[] | undefined): unknown {
    if (!takesValue(row.op)) return null;
    switch (kind) {
        case 'text':
        case 'textNull':
        case 'tags': {
            const t = row.a.trim();
            return t === '' ? undefined : t;
        }
        case 'type': {
            const t = row.a.trim();
            return t === '' ? undefined : t.replace(/^\./, '').toLowerCase();
        }
        case 'folders':
        case 'dorskAlbum':
        case 'rating':
            return parseNumber(row.a) ?? undefined;
        case 'shape':
            return row.a === '' ? undefined : row.a;
        case 'color': {
            const rgb = parseColor(row.a);
            if (!rgb) return undefined;
            return { rgb, ...(row.colorRest ?? COLOR_DEFAULTS) };
        }
        case 'date': {
            if (row.op === 'withinDays') {
                const n = parseNumber(row.a);
                return n !== null && n >= 0 ? n : undefined;
            }
            const start = dayStart(row.a);
            if (start === null) return undefined;
            if (row.op === 'between') {
                const second = dayStart(row.b);
                return second === null ? undefined : [start, dayEnd(second)];
            }
            return row.op === 'gt' ? dayEnd(start) : start;
        }
        case 'number': {
            const factor = units?.[row.unit]?.factor ?? 1;
            const a = parseNumber(row.a);
            if (a === null) return undefined;
            if (row.op !== 'between') return scaled(a, factor);
            const b = parseNumber(row.b);
            return b === null ? undefined : [scaled(a, factor), scaled(b, factor)];
        }
        case 'presence':
            return null;
    }
}

export function rowRule(row: FormEntry): SmartNode | null {
    if (isKept(row)) return row.kept;
    const def = fieldDef(row.field);
    if (!def) return null;
    const value = rowValue(row, def.kind, def.units);
    if (value === undefined) return null;
    return { kind: 'rule', field: row.field, op: row.op, value };
}

function groupNode(g: FormGroup): SmartGroup {
    const children = g.rows.map(rowRule).filter((n): n is SmartNode => n !== null);
    return { kind: 'group', mode: g.mode, children, negate: !g.truth };
}

export function formToTree(form: SmartForm): SmartGroup {
    const only = form.groups.length === 1 ? form.groups[0] : null;
    if (form.fromRoot && only && only.mode === 'all' && only.truth) {
        return { kind: 'group', mode: 'all', children: groupNode(only).children };
    }
    return {
        kind: 'group',
        mode: 'all',
        children: form.groups.map(groupNode),
    };
}

// ---- Tree → form.

function isNode(value: unknown): value is SmartNode {
    if (!value || typeof value !== 'object') return false;
    const kind = (value as { kind?: unknown }).kind;
    if (kind === 'rule') return typeof (value as SmartRule).field === 'string' && typeof (value as SmartRule).op === 'string';
    return kind === 'group' && Array.isArray((value as SmartGroup).children);
}

function numberRow(row: FormRow, values: unknown[], units: readonly Unit[] | undefined): FormRow {
    const nums = values.filter((v): v is number => typeof v === 'number');
    let unit = 0;
    if (units) {
        for (let i = units.length - 1; i > 0; i--) {
            if (nums.every((v) => v % units[i].factor === 0)) {
                unit = i;
                break;
            }
        }
    }
    const factor = units?.[unit].factor ?? 1;
    const text = (v: unknown) => (typeof v === 'number' ? String(v / factor) : plainText(v));
    return { ...row, unit, a: text(values[0]), b: values.length > 1 ? text(values[1]) : '' };
}

function ruleRow(rule: SmartRule): FormEntry {
    const def = fieldDef(rule.field);
    if (!def || !OPERATORS[def.kind].some((o) => o.op === rule.op)) return { kept: rule };
    const row: FormRow = { field: rule.field, op: rule.op, a: '', b: '', unit: 0 };
    const value = rule.value;
    if (!takesValue(rule.op) || value === null || value === undefined) return row;
    const pair = rule.op === 'between' && Array.isArray(value) ? value : null;
    switch (def.kind) {
        case 'color': {
            if (!value || typeof value !== 'object') return row;
            const { rgb, ...rest } = value as Record<string, unknown>;
            return { ...row, a: colorText(rgb), colorRest: rest };
        }
        case 'date':
            if (rule.op === 'withinDays') return { ...row, a: plainText(value) };
            if (pair) return { ...row, a: dateText(pair[0]), b: dateText(pair[1]) };
            return { ...row, a: dateText(value) };
        case 'number':
            return numberRow(row, pair ?? [value], def.units);
        default:
            return { ...row, a: plainText(value) };
    }
}

function formGroup(node: SmartNode): FormGroup {
    if (node.kind === 'rule') return { mode: 'all', truth: true, rows: [ruleRow(node)] };
    return {
        mode: node.mode === 'any' ? 'any' : 'all',
        truth: node.negate !== true,
        rows: node.children.map((c) => (c.kind === 'rule' ? ruleRow(c) : { kept: c })),
    };
}

export function treeToForm(tree: unknown): SmartForm {
    if (!isNode(tree)) return { groups: [newGroup()] };
    if (
        tree.kind === 'group' &&
        tree.mode === 'all' &&
        tree.negate !== true &&
        tree.children.length > 0 &&
        tree.children.every((c) => isNode(c) && c.kind === 'group')
    ) {
        return { groups: tree.children.map(formGroup) };
    }
    return { groups: [formGroup(tree)], fromRoot: true };
}
