// The viewers' addresses of a Drive upload as the dialog reads them from its text box. The
// application checks them again by its own rules before anything is shared.

export const MAX_EMAIL_CHARS = 254;

// Pieces between runs of white space, commas and semicolons; repeats (ignoring case) dropped, the
// first spelling kept, in the order first written.
export function splitEmails(text: string): string[] {
    const out: string[] = [];
    const seen = new Set<string>();
    for (const raw of text.split(/[\s,;]+/u)) {
        const piece = raw.trim();
        if (piece === '') continue;
        const key = piece.toLowerCase();
        if (seen.has(key)) continue;
        seen.add(key);
        out.push(piece);
    }
    return out;
}

function blankOrControl(ch: string): boolean {
    const code = ch.codePointAt(0) ?? 0;
    return code <= 0x1f || code === 0x7f || /\s/u.test(ch);
}

export function validEmail(address: string): boolean {
    const parts = address.split('@');
    if (parts.length !== 2) return false;
    const chars = [...address];
    if (chars.length > MAX_EMAIL_CHARS) return false;
    const [local, domain] = parts as [string, string];
    if (local === '') return false;
    if (!domain.includes('.') || domain.startsWith('.') || domain.endsWith('.')) return false;
    return !chars.some(blankOrControl);
}
