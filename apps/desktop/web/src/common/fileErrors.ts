// The readable form of the application's file errors, shared by every view that lists files that
// could not be read. The application names the kind of a file's failure beside its text; a failure
// of a named kind reads in the page's words, any other keeps its text.
import type { FileErrorKind } from '../api/contract.gen';

export type { FileErrorKind };

type Translate = (key: string) => string;

const KEYS: Record<FileErrorKind, string> = {
    corrupt: 'ferr.corrupt',
    unsupported: 'ferr.unsupported',
    noPreview: 'ferr.noPreview',
    io: 'ferr.io',
};

// The kind of a received value, or none for anything else.
export function asFileErrorKind(v: unknown): FileErrorKind | undefined {
    return typeof v === 'string' && Object.hasOwn(KEYS, v) ? (v as FileErrorKind) : undefined;
}

// The words of a file's failure: its kind's, else its own text.
export function readableFileError(error: string, kind: FileErrorKind | null | undefined, t: Translate): string {
    return kind ? t(KEYS[kind]) : error;
}
