// The preferences' Download tab: the collection server's receiver, the folder the browser
// extension's photos go to, and the revoke of every paired extension, asked first.
import { Button, Choice, type Row, type Translate } from '../../common/rows';
import type { SourceFolder } from '../../model/locations';
import type { CollectStatus } from './collectSettings';

export interface DownloadContext {
    t: Translate;
    folders: readonly SourceFolder[];
    // Unknown until the application answers: the rows stay dimmed.
    collect: CollectStatus | null;
    appFolder: string;
    // The preferences' confirmation block shown, 'revoke' for this tab's.
    confirm: string | null;
    setConfirm(which: string | null): void;
    setFolder(folderId: number | null): void;
    revokeTokens(): void;
}

// Plain folders that are online now: where the extension's photos can go.
const onlineDirs = (ctx: DownloadContext) => ctx.folders.filter((f) => f.kind === 'dir' && f.online === true);

export function downloadRows(ctx: DownloadContext): Row[] {
    const { t, appFolder } = ctx;
    const c = ctx.collect;
    const loading = c === null ? 'pf.whyLoading' : null;
    const chosen = c && c.folderId !== null ? ctx.folders.find((f) => f.id === c.folderId) : undefined;
    const revoke = ctx.confirm === 'revoke' && (
        <div className="pf-warn" role="alertdialog">
            <p>{t('pf.everyPairedBrowserExtensionWill')}</p>
            <Button label={t('common.cancel')} onClick={() => ctx.setConfirm(null)} />
            <Button
                label={t('pf.revoke')}
                className="pf-revoke"
                primary
                onClick={() => {
                    ctx.setConfirm(null);
                    ctx.revokeTokens();
                }}
            />
        </div>
    );
    return [
        {
            id: 'receiver',
            label: 'pf.receiver',
            hint: 'pf.localPortForTheBrowser',
            dim: loading,
            control: <span className="pf-value">{c === null ? '…' : c.port !== null ? `127.0.0.1:${c.port}` : t('pf.notRunning')}</span>,
        },
        {
            id: 'downloadFolder',
            label: 'pf.downloadFolder',
            hint: 'pf.photosFromTheExtensionAre',
            hintValues: { app: appFolder },
            dim: loading,
            control: (
                <Choice
                    label={t('pf.downloadFolder')}
                    value={c && c.folderId !== null ? String(c.folderId) : 'none'}
                    disabled={c === null}
                    options={[
                        { value: 'none', label: t('pf.downloadAuto', { app: appFolder }) },
                        ...onlineDirs(ctx).map((f) => ({ value: String(f.id), label: String(f.name ?? '') })),
                    ]}
                    onChange={(v) => ctx.setFolder(v === 'none' ? null : Number(v))}
                />
            ),
            block: c && (chosen?.path || c.downloadDir) ? <p className="pf-hint pf-path">{chosen?.path ?? c.downloadDir}</p> : undefined,
        },
        {
            id: 'paired',
            label: 'pf.pairedExtensions',
            control: <Button label={t('pf.revokeAllPairedExtensions')} onClick={() => ctx.setConfirm('revoke')} />,
            block: revoke || undefined,
        },
    ];
}

