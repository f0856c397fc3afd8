// The readable form of the application's file errors ("corrupt: …", "io: …"), shared by every
// view that lists files that could not be read.
type Translate = (key: string) => string;

function readableKey(error: string): string | null {
    if (error.startsWith('corrupt:') || error.startsWith('decode:')) return 'ferr.corrupt';
    if (error.startsWith('unsupported:')) return 'ferr.unsupported';
    if (error === 'no embedded preview') return 'ferr.noPreview';
    if (error.startsWith('io:')) return 'ferr.io';
    return null;
}

// The text with its file error made readable. A text of the form "{prefix}: {error}", where the
// error runs to the end, keeps its shortest such prefix, joined to the readable text by
// `separator`. Anything else comes back unchanged.
export function readableFileError(text: string, t: Translate, separator = ': '): string {
    const whole = readableKey(text);
    if (whole) return t(whole);
    for (let at = text.indexOf(': '); at >= 0; at = text.indexOf(': ', at + 1)) {
        const key = readableKey(text.slice(at + 2));
        if (key) return text.slice(0, at) + separator + t(key);
    }
    return text;
}
