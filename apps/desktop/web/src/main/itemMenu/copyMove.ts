// The destination check of "Copy to…" and "Move to…": files may only go into a folder inside an
// online source folder, where the library will see them.
import type { SourceFolder } from '../locations';

function trimEnd(path: string): string {
    return path.length > 1 ? path.replace(/[/\\]+$/, '') : path;
}

// The online source folder holding `dest` (the folder itself counts), or null.
export function sourceFolderFor(dest: string, folders: readonly SourceFolder[]): SourceFolder | null {
    const d = trimEnd(dest);
    for (const f of folders) {
        if (f.online === false || typeof f.path !== 'string' || f.path === '') continue;
        const root = trimEnd(f.path);
        if (d === root || d.startsWith(root.endsWith('/') ? root : `${root}/`)) return f;
    }
    return null;
}

export function lastComponent(path: string): string {
    const parts = path.split(/[/\\]/).filter(Boolean);
    return parts[parts.length - 1] ?? path;
}
