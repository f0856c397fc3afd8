// Copying and moving items into a source folder: the target of a picked path, the request the
// dialog and the command work from, the result's toast and the words for a failure.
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

const NAMED_FAILURES: [string, string][] = [
    ['trash_failed: ', 'cps.trashFail'],
    ['verify_failed: ', 'cps.verifyFail'],
    ['import_only: ', 'cps.importOnly'],
];

const CLASSES: [string[], string][] = [
    [['not inside an online source', 'not a folder', 'không phải thư mục', 'os error 2)'], 'cps.offline'],
    [['read-only file system', 'os error 30'], 'cps.readOnly'],
    [['permission denied', 'os error 13', 'operation not permitted', 'os error 1)', 'access is denied'], 'cps.denied'],
    [['no space left', 'os error 28', 'disk full', 'not enough space'], 'cps.full'],
];

// The message for a transfer's error text, `name` being the destination's display name.
export function transferErrorText(text: string, name: string, t: T = translate): string {
    for (const [prefix, key] of NAMED_FAILURES) {
        if (!text.startsWith(prefix)) continue;
        const rest = text.slice(prefix.length);
        const end = rest.indexOf(': ');
        return t(key, { name: end < 0 ? rest : rest.slice(0, end) });
    }
    const lower = text.toLowerCase();
    for (const [needles, key] of CLASSES) if (needles.some((n) => lower.includes(n))) return t(key, { name });
    return t('cps.fail', { name, err: text });
}

export interface TransferReport {
    done: number;
    files: number;
    bytes: number;
    skipped: number;
    sameFolder: number;
    errors: string[];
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
    };
}

export function transferToastText(report: TransferReport, mode: TransferMode, name: string, t: T = translate): string {
    const parts: string[] = [];
    if (report.done > 0)
        parts.push(t(mode === 'move' ? 'cps.moved' : 'cps.done', { n: formatCount(report.done), name, size: formatBytes(report.bytes) }));
    if (report.skipped > 0) parts.push(t(mode === 'move' ? 'cps.skippedMove' : 'cps.skipped', { n: formatCount(report.skipped) }));
    if (report.errors.length > 0) {
        let first = transferErrorText(report.errors[0], name, t);
        if (report.errors.length > 1) first += ` (${t('cps.moreErrors', { n: formatCount(report.errors.length - 1) })})`;
        parts.push(first);
    }
    return parts.length > 0 ? parts.join(' · ') : t('cps.sameFolder');
}
