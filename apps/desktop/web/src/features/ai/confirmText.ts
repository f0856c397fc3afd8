// The texts of the AI edit card, without React. Names, tags and folder names come from the
// assistant's request or the library, so a character that draws nothing or reorders its
// neighbours is shown as a marker: the user reads what the edit will actually write.
import type { EditPreview, Pending } from '../../api/contract.gen';

export type { EditPreview };
// The card as the application sends it.
export type PendingCard = Pending;

type Translate = (key: string, values?: Record<string, unknown>) => string;

// Controls, format characters (bidirectional overrides, zero-width joiners …), line and paragraph
// separators, private-use and unassigned code points.
const HIDDEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Co}\p{Cn}]/gu;

export function visibleText(text: string): string {
    return text.replace(HIDDEN, (ch) => `⟨U+${(ch.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0')}⟩`);
}

// A piece of a line: fixed dictionary text, or an outside text that the card draws in a run of
// its own so that it cannot reorder what stands around it.
export type Part = { text: string; isolate: boolean };

// A private-use mark stands for each outside text in the dictionary's sentence: visibleText has
// already turned every private-use character of the outside texts into a marker, so a mark in the
// filled sentence can only be one of these.
const SLOT = '\uE000';
const SLOT_BASE = 0xe100;
const SLOTS = /\uE000([\uE100-\uE1FF])/g;

type Isolate = (text: string) => string;

// The dictionary's sentence, filled by `values`, whose outside texts go through `isolate`.
function sentence(t: Translate, key: string, values: (isolate: Isolate) => Record<string, unknown>): Part[] {
    const outside: string[] = [];
    const isolate: Isolate = (text) => {
        outside.push(text);
        return SLOT + String.fromCharCode(SLOT_BASE + outside.length - 1);
    };
    const text = t(key, values(isolate));
    const parts: Part[] = [];
    let at = 0;
    for (const m of text.matchAll(SLOTS)) {
        const index = m.index ?? 0;
        if (index > at) parts.push({ text: text.slice(at, index), isolate: false });
        parts.push({ text: visibleText(outside[m[1].charCodeAt(0) - SLOT_BASE] ?? ''), isolate: true });
        at = index + m[0].length;
    }
    if (at < text.length) parts.push({ text: text.slice(at), isolate: false });
    return parts;
}

export function partsText(parts: Part[]): string {
    return parts.map((p) => p.text).join('');
}

// The line that says what the edit does.
export function actionLine(t: Translate, p: EditPreview): Part[] {
    const n = p.count;
    // Each tag between typographic quotes, the quotes outside the tag's own run.
    const tags = (isolate: Isolate) => p.tags.map((tag) => `“${isolate(tag)}”`).join(', ');
    switch (p.op) {
        case 'addTags':
            return sentence(t, 'aiEdit.addTags', (isolate) => ({ n, tags: tags(isolate) }));
        case 'removeTags':
            return sentence(t, 'aiEdit.removeTags', (isolate) => ({ n, tags: tags(isolate) }));
        case 'setRating':
            return p.rating !== null && p.rating > 0
                ? sentence(t, 'aiEdit.setRating', () => ({ n, stars: p.rating }))
                : sentence(t, 'aiEdit.clearRating', () => ({ n }));
        case 'setColorLabel':
            return p.label !== null
                ? sentence(t, 'aiEdit.setLabel', () => ({ n, color: t(`color.${p.label}`) }))
                : sentence(t, 'aiEdit.clearLabel', () => ({ n }));
        case 'addToFolder':
            return sentence(t, 'aiEdit.addToFolder', (isolate) => ({ n, folder: isolate(p.folder ?? '') }));
        case 'removeFromFolder':
            return sentence(t, 'aiEdit.removeFromFolder', (isolate) => ({ n, folder: isolate(p.folder ?? '') }));
        default:
            return [{ text: visibleText(p.op), isolate: true }];
    }
}

// The library line, its name in a run of its own.
export function libraryLine(t: Translate, p: EditPreview): Part[] {
    return sentence(t, 'aiEdit.library', (isolate) => ({ name: isolate(p.library) }));
}

// How many items the names leave out.
export function moreCount(p: EditPreview): number {
    return Math.max(0, p.count - p.names.length);
}

// Whole seconds until the card expires, by the page's clock; never below 0.
export function secondsLeft(expiresAtMs: number, nowMs: number): number {
    return Math.max(0, Math.ceil((expiresAtMs - nowMs) / 1000));
}
