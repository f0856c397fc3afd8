// The batch rename pattern: "$O" the file name without its last extension, "%" with one or more
// "N" the running number padded to as many digits, "$D" the item's date. The same tokens as the
// export rename.
import { stemOf } from '../../common/fileName';

export const DATE_TOKEN = '$D';
export const INDEX_TOKEN = '%NN';
export const ORIGINAL_TOKEN = '$O';
export const MAX_DIGITS = 12;

export function needsDates(pattern: string): boolean {
    return pattern.includes(DATE_TOKEN);
}

// Nothing to apply: an empty pattern or one of only spaces.
export function blankPattern(pattern: string): boolean {
    return pattern.trim() === '';
}

function pad2(n: number): string {
    return String(n).padStart(2, '0');
}

function localDate(ms: number): string {
    const d = new Date(ms);
    return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

// The date part of one item: the year, month and day at the start of its capture time, the
// modification date when the capture time is missing, nothing when it starts otherwise.
export function dateOf(taken: string | null | undefined, mtimeMs: number | null | undefined): string {
    if (taken === null || taken === undefined || taken === '') {
        return typeof mtimeMs === 'number' && Number.isFinite(mtimeMs) && mtimeMs > 0 ? localDate(mtimeMs) : '';
    }
    const m = /^(\d{4})[-:](\d{2})[-:](\d{2})/.exec(taken);
    return m ? `${m[1]}-${m[2]}-${m[3]}` : '';
}

export interface NameParts {
    // The file name with its extension.
    name: string;
    // The running number of this item: the start number plus its position.
    number: number;
    date: string;
}

export function applyPattern(pattern: string, parts: NameParts): string {
    let out = '';
    for (let i = 0; i < pattern.length; ) {
        if (pattern.startsWith(ORIGINAL_TOKEN, i)) {
            out += stemOf(parts.name);
            i += ORIGINAL_TOKEN.length;
        } else if (pattern.startsWith(DATE_TOKEN, i)) {
            out += parts.date;
            i += DATE_TOKEN.length;
        } else if (pattern[i] === '%' && pattern[i + 1] === 'N') {
            let j = i + 1;
            while (pattern[j] === 'N') j++;
            out += String(parts.number).padStart(Math.min(j - i - 1, MAX_DIGITS), '0');
            i = j;
        } else {
            out += pattern[i];
            i++;
        }
    }
    return out.trim();
}

export interface RenameItem {
    id: number;
    name?: string;
    mtimeMs?: number;
}

// The new titles of every item; `taken` is the capture-time list in item order, or null when it
// is not known (then "$D" gives no date part).
export function newTitles(
    items: readonly RenameItem[],
    pattern: string,
    start: number,
    taken: readonly (string | null)[] | null,
): [number, string][] {
    return items.map((it, i) => [
        it.id,
        applyPattern(pattern, {
            name: it.name ?? '',
            number: start + i,
            date: taken ? dateOf(taken[i], it.mtimeMs) : '',
        }),
    ]);
}
