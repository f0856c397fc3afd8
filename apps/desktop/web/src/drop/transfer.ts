// Copying and moving items into a source folder: the target of a picked path, the request the
// dialog and the command work from, the result's toast and the words for a failure.
import type { TransferErrorKind } from '../api/contract.gen';
import { REFUSAL, refusalCode, type RefusalCode } from '../api/refusals';
import { formatBytes, formatCount } from '../common/format';
import { translate } from '../i18n';
import type { SourceFolder } from '../model/locations';
import { parentOf } from './plan';

export type TransferMode = 'copy' | 'move';

export interface TransferRequest {
    folder: SourceFolder;
    subPath: string | null;
    // The folder's path joined with the subfolder.
    dest: string;
    // The subfolder's last segment, else the folder's name.
    name: string;
    ids: number[];
}

type T = (key: string, values?: Record<string, unknown>) => string;

function trimEnd(path: string): string {
    const t = path.replace(/[/\\]+$/, '');
    return t === '' && path !== '' ? path.slice(0, 1) : t;
}

const segments = (path: string) => path.split(/[/\\]/).filter(Boolean);

// The deepest "dir" source folder that is the path or holds it, with the rest of the path as
// its subfolder; null when the path lies outside every one of them.
export function transferTarget(path: string, folders: readonly SourceFolder[]): { folder: SourceFolder; subPath: string | null } | null {
    const p = trimEnd(path);
    let best: { folder: SourceFolder; root: string } | null = null;
    for (const f of folders) {
        if (f.kind !== undefined && f.kind !== 'dir') continue;
        if (typeof f.path !== 'string' || f.path === '') continue;
        const root = trimEnd(f.path);
        const inside = p === root || p.startsWith(root.endsWith('/') ? root : `${root}/`);
        if (inside && (!best || root.length > best.root.length)) best = { folder: f, root };
    }
    if (!best) return null;
    const rest = p.slice(best.root.length).replace(/^[/\\]+/, '');
    return { folder: best.folder, subPath: rest === '' ? null : rest };
}

export function transferRequest(folder: SourceFolder, subPath: string | null, ids: readonly number[]): TransferRequest {
    const root = trimEnd(folder.path ?? '');
    const sep = root.includes('\\') && !root.includes('/') ? '\\' : '/';
    const sub = subPath ? subPath.replace(/^[/\\]+|[/\\]+$/g, '') : '';
    const dest = sub ? (root.endsWith(sep) ? root + sub : root + sep + sub) : root;
    const subName = sub ? segments(sub).pop() : undefined;
    return { folder, subPath: sub || null, dest, name: subName ?? folder.name ?? segments(root).pop() ?? root, ids: [...ids] };
}

// The ids whose file does not already lie directly in `dest`; an item whose path is unknown here
// stays (the command counts it as sameFolder).
export function notInDest(ids: readonly number[], dest: string, pathOf: (id: number) => string | undefined): number[] {
    const d = trimEnd(dest);
    return ids.filter((id) => {
        const p = pathOf(id);
        return p === undefined || parentOf(p) !== d;
    });
}

// "…/" and the last two segments, when the path has more.
export function shortDest(dest: string): string {
    const parts = segments(dest);
    return parts.length > 2 ? `…/${parts.slice(-2).join('/')}` : dest;
}

// What went wrong, as the application names it beside the text (a report's `errorKinds`, a
// refusal's code); the text is then read only for the file that a named failure is about.
export type { TransferErrorKind };

const KINDS: ReadonlySet<string> = new Set<TransferErrorKind>(['offline', 'readOnly', 'denied', 'full', 'trashFailed', 'verifyFailed', 'importOnly']);

const NAMED: Partial<Record<TransferErrorKind, [prefix: string, key: string]>> = {
    trashFailed: ['trash_failed: ', 'cps.trashFail'],
    verifyFailed: ['verify_failed: ', 'cps.verifyFail'],
    importOnly: ['import_only: ', 'cps.importOnly'],
};

const WORDED: Partial<Record<TransferErrorKind, string>> = {
    offline: 'cps.offline',
    readOnly: 'cps.readOnly',
    denied: 'cps.denied',
    full: 'cps.full',
};

const BY_CODE: Partial<Record<RefusalCode, TransferErrorKind>> = {
    [REFUSAL.transferOffline]: 'offline',
    [REFUSAL.transferReadOnly]: 'readOnly',
    [REFUSAL.transferDenied]: 'denied',
    [REFUSAL.transferFull]: 'full',
};

// The kind of a failed transfer_items call, from its refusal code.
export function transferRefusalKind(err: unknown): TransferErrorKind | null {
    const code = refusalCode(err);
    return (code && BY_CODE[code]) ?? null;
}

// The message for a transfer's error text of that kind, `name` being the destination's display
// name; a failure of no kind shows its text.
export function transferErrorText(text: string, kind: TransferErrorKind | null, name: string, t: T = translate): string {
    const named = kind ? NAMED[kind] : undefined;
    if (named) {
        const [prefix, key] = named;
        const rest = text.startsWith(prefix) ? text.slice(prefix.length) : text;
        const end = rest.indexOf(': ');
        return t(key, { name: end < 0 ? rest : rest.slice(0, end) });
    }
    const worded = kind ? WORDED[kind] : undefined;
    return worded ? t(worded, { name }) : t('cps.fail', { name, err: text });
}

export interface TransferReport {
    done: number;
    files: number;
    bytes: number;
    skipped: number;
    sameFolder: number;
    errors: string[];
    // Beside `errors`, one for each.
    errorKinds: (TransferErrorKind | null)[];
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

export function readTransferReport(v: unknown): TransferReport {
    const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
    return {
        done: num(o.done),
        files: num(o.files),
        bytes: num(o.bytes),
        skipped: num(o.skipped),
        sameFolder: num(o.sameFolder),
        errors: Array.isArray(o.errors) ? o.errors.map(String) : [],
        errorKinds: Array.isArray(o.errorKinds) ? o.errorKinds.map((k) => (typeof k === 'string' && KINDS.has(k) ? (k as TransferErrorKind) : null)) : [],
    };
}

export function transferToastText(report: TransferReport, mode: TransferMode, name: string, t: T = translate): string {
    const parts: string[] = [];
    if (report.done > 0)
        parts.push(t(mode === 'move' ? 'cps.moved' : 'cps.done', { n: formatCount(report.done), name, size: formatBytes(report.bytes) }));
    if (report.skipped > 0) parts.push(t(mode === 'move' ? 'cps.skippedMove' : 'cps.skipped', { n: formatCount(report.skipped) }));
    if (report.errors.length > 0) {
        let first = transferErrorText(report.errors[0], report.errorKinds[0] ?? null, name, t);
        if (report.errors.length > 1) first += ` (${t('cps.moreErrors', { n: formatCount(report.errors.length - 1) })})`;
        parts.push(first);
    }
    return parts.length > 0 ? parts.join(' · ') : t('cps.sameFolder');
}
