// The culling views' calls to the application: each one command or event, through the typed
// `api` (which adds the library key to the library-bound ones).
import { api } from '../../api/api';
import type { CullPackProgress, Progress } from '../../api/api';
import type { CullResults, CullRunSummary, CullSettings, PackStatus } from '../../api/contract.gen';
import type { Unlisten } from '../../transport';

export type { CullPackProgress, CullResults, CullRunSummary, CullSettings, PackStatus, Progress };

export type Decision = 'keep' | 'reject' | null;

export const cullClient = {
    packStatus: (): Promise<PackStatus> => api.cullPackStatus(),
    installPack: (): Promise<PackStatus> => api.cullPackInstall(),
    cancelInstall: (): Promise<void> => api.cullPackCancel().then(() => undefined),
    removePack: (): Promise<number> => api.cullPackRemove(),
    onPackProgress: (handler: (p: CullPackProgress) => void): Unlisten => api.onCullPackProgress(handler),
    onProgress: (handler: (p: Progress) => void): Unlisten => api.onCullProgress(handler),
    start: (folderId: number, subDir: string, recursive: boolean): Promise<CullRunSummary> =>
        api.cullStart({ folderId, subDir, recursive, threads: null }),
    cancel: (): Promise<void> => api.cullCancel().then(() => undefined),
    results: (folderId: number, subDir: string, recursive: boolean, settings: CullSettings | null): Promise<CullResults> =>
        api.cullResults({ folderId, subDir, recursive, settings }),
    decide: (itemIds: number[], decision: Decision): Promise<void> => api.cullDecide({ itemIds, decision }).then(() => undefined),
    getSettings: (folderId: number): Promise<CullSettings> => api.cullGetSettings({ folderId }),
    saveSettings: (folderId: number, settings: CullSettings): Promise<void> =>
        api.cullSetSettings({ folderId, settings }).then(() => undefined),
};

export type CullClient = typeof cullClient;
