// What a file drop would do, in words: the overlay's lines, the import dialog's reason and the
// rules that decide whether Import may run. Pure, so that the view stays thin.
import { formatBytes, formatCount } from '../common/format';
import { translate } from '../i18n';

export interface DropPlan {
    newDirs: string[];
    knownDirs: string[];
    inSource: string[];
    newFiles: string[];
    newBytes: number;
    ignored: number;
    parent: string | null;
    parentName: string | null;
    parentMedia: number;
    parentCapped: boolean;
    volumeKind: string;
    downloadsOrDesktop: boolean;
    suggest: 'copy' | 'inplace';
}

export type DropMode = 'ask' | 'inplace' | 'copy';
export type ImportWay = 'inplace' | 'copy';

type T = (key: string, values?: Record<string, unknown>) => string;

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : []);
const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);

// The answer of classify_drop as the view reads it; anything missing reads as empty.
export function readPlan(v: unknown): DropPlan {
    const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
    return {
        newDirs: strings(o.newDirs),
        knownDirs: strings(o.knownDirs),
        inSource: strings(o.inSource),
        newFiles: strings(o.newFiles),
        newBytes: count(o.newBytes),
        ignored: count(o.ignored),
        parent: textOrNull(o.parent),
        parentName: textOrNull(o.parentName),
        parentMedia: count(o.parentMedia),
        parentCapped: o.parentCapped === true,
        volumeKind: typeof o.volumeKind === 'string' ? o.volumeKind : '',
        downloadsOrDesktop: o.downloadsOrDesktop === true,
        suggest: o.suggest === 'copy' ? 'copy' : 'inplace',
    };
}

export function lastSegment(path: string): string {
    const parts = path.split(/[/\\]/).filter(Boolean);
    return parts[parts.length - 1] ?? path;
}

// The folder holding a file: the text before the last separator, "/" when that is empty.
export function parentOf(path: string): string {
    const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    const head = at < 0 ? '' : path.slice(0, at);
    return head === '' ? '/' : head;
}

export function parentFolders(files: readonly string[]): string[] {
    return [...new Set(files.map(parentOf))];
}

export function overlayLines(
    plan: DropPlan,
    prefs: { dropMode: DropMode; copyDest: string | null },
    vfolderName: string | null,
    t: T = translate,
): string[] {
    const lines: string[] = [];
    if (plan.newDirs.length === 1) lines.push(t('drop.addOne', { name: lastSegment(plan.newDirs[0]) }));
    else if (plan.newDirs.length > 1) lines.push(t('drop.addMany', { n: formatCount(plan.newDirs.length) }));
    if (plan.newFiles.length > 0) {
        const how =
            prefs.dropMode === 'inplace'
                ? t('drop.howInplace')
                : prefs.dropMode === 'copy' && prefs.copyDest
                  ? t('drop.howCopy', { dest: lastSegment(prefs.copyDest) })
                  : t('drop.howAsk');
        lines.push(t('drop.import', { n: formatCount(plan.newFiles.length), size: formatBytes(plan.newBytes), how }));
    }
    if (plan.inSource.length > 0) {
        const tail = vfolderName !== null ? t('drop.andAddTo', { name: vfolderName }) : '';
        lines.push(t('drop.inLibrary', { n: formatCount(plan.inSource.length) }) + tail);
    }
    if (lines.length === 0 && plan.knownDirs.length > 0) lines.push(t('drop.known'));
    if (lines.length === 0) lines.push(t('drop.nothing'));
    return lines;
}

// Where the new files come from, as the dialog names it.
export function originName(plan: DropPlan): string {
    return plan.parentName ?? plan.parent ?? '';
}

// Why the plan suggests its way, or null when nothing in particular does.
export function reasonLine(plan: DropPlan, t: T = translate): string | null {
    let why: string | null = null;
    if (plan.volumeKind === 'removable') why = t('drop.removable');
    else if (plan.downloadsOrDesktop) why = 'Downloads / Desktop';
    else if (plan.parentCapped || plan.parentMedia > 500) why = t('drop.bigFolder', { n: mediaCount(plan) });
    if (why === null) return null;
    return t(plan.suggest === 'copy' ? 'drop.suggestCopy' : 'drop.suggestInplace', { why });
}

export function mediaCount(plan: DropPlan): string {
    return formatCount(plan.parentMedia) + (plan.parentCapped ? '+' : '');
}

// The known free space is short of what the copy needs.
export function lacksSpace(way: ImportWay, copyDest: string | null, free: number | null, newBytes: number): boolean {
    return way === 'copy' && !!copyDest && free !== null && free < newBytes;
}

export function importEnabled(way: ImportWay, copyDest: string | null, free: number | null, newBytes: number): boolean {
    if (way !== 'copy') return true;
    return !!copyDest && !lacksSpace(way, copyDest, free, newBytes);
}

export interface CopyReport {
    copied: string[];
    duplicates: string[];
    itemIds: number[];
    bytes: number;
    errors: string[];
}

export function readCopyReport(v: unknown): CopyReport {
    const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
    return {
        copied: strings(o.copied),
        duplicates: strings(o.duplicates),
        itemIds: Array.isArray(o.itemIds) ? o.itemIds.filter((n): n is number => typeof n === 'number') : [],
        bytes: count(o.bytes),
        errors: strings(o.errors),
    };
}

export function copyToastText(report: CopyReport, notifyDuplicates: boolean, t: T = translate): string {
    const parts = [t('drop.copied', { n: formatCount(report.copied.length), size: formatBytes(report.bytes) })];
    if (report.duplicates.length > 0 && notifyDuplicates) parts.push(t('drop.skipped', { n: formatCount(report.duplicates.length) }));
    if (report.errors.length > 0)
        parts.push(t('drop.errors', { n: formatCount(report.errors.length), list: report.errors.slice(0, 2).join('; ') }));
    return parts.join(' · ');
}
