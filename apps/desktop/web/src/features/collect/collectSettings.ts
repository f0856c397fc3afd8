// The collection server's settings as the preferences read and change them: the port it listens
// on, the folder the browser extension's photos go to, and the revoke of every paired extension.
import { api } from '../../api/api';

export interface CollectStatus {
    port: number | null;
    folderId: number | null;
    downloadDir: string | null;
}

export function asCollect(v: unknown): CollectStatus | null {
    const o = v as Partial<CollectStatus> | null;
    if (!o || typeof o !== 'object') return null;
    return {
        port: typeof o.port === 'number' ? o.port : null,
        folderId: typeof o.folderId === 'number' ? o.folderId : null,
        downloadDir: typeof o.downloadDir === 'string' ? o.downloadDir : null,
    };
}

// The commands' answers as they come: the status is read through asCollect where it is put, so
// that a failed read still lands in the order the reads were made.
export const collectSettings = {
    read: () => api.collectStatus(),
    setFolder: (folderId: number | null) => api.setCollectDir({ folderId }),
    revokeTokens: () => api.revokeCollectTokens(),
};
