// The culling dialog for one target: the model pack, the settings with presets, the summary of
// what the edited settings would give, and Start.
import { useEffect, useRef, useState } from 'react';
import { formatCount } from '../../common/format';
import { Modal } from '../../shortcuts/Modal';
import type { CullResults, CullSettings, PackStatus } from './client';
import { sizeText, targetKey, verdictCounts, type CullController, type CullTarget } from './controller';
import { cullErrorText } from './errors';
import { PresetChooser } from './PresetChooser';
import { SettingsGrid } from './SettingsGrid';
import type { CullMode, Preset } from './presets';
import './cull.css';

type T = (key: string, values?: Record<string, unknown>) => string;

export const PREVIEW_DELAY_MS = 120;

export interface CullDialogProps {
    c: CullController;
    target: CullTarget;
    t: T;
    mode: CullMode;
    setMode(mode: CullMode): void;
    toast(text: string): void;
}

// The pack status, read at opening and after each download or removal.
function usePackStatus(c: CullController, setError: (e: string | null) => void) {
    const [status, setStatus] = useState<PackStatus | null>(null);
    const { client, downloadVersion } = c;
    useEffect(() => {
        let live = true;
        client.packStatus().then(
            (s) => live && setStatus(s),
            (err: unknown) => live && setError(cullErrorText(err)),
        );
        return () => {
            live = false;
        };
    }, [client, downloadVersion, setError]);
    return status;
}

// What the edited settings would give: asked 120 ms after the last change; an older answer is dropped.
function usePreview(c: CullController, target: CullTarget, settings: CullSettings | null, recursive: boolean) {
    const [summary, setSummary] = useState<CullResults | null>(null);
    const seq = useRef(0);
    const { client, runVersion } = c;
    const key = targetKey(target);
    useEffect(() => {
        const mine = ++seq.current;
        if (settings === null) return;
        const timer = setTimeout(() => {
            client.results(target.folderId, target.subDir, recursive, settings).then(
                (r) => mine === seq.current && setSummary(r),
                () => mine === seq.current && setSummary(null),
            );
        }, PREVIEW_DELAY_MS);
        return () => clearTimeout(timer);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [client, settings, recursive, runVersion, key]);
    return summary;
}

export function CullDialog({ c, target, t, mode, setMode, toast }: CullDialogProps) {
    const [error, setError] = useState<string | null>(null);
    const [settings, setSettings] = useState<CullSettings | null>(null);
    const [recursive, setRecursive] = useState(true);
    const status = usePackStatus(c, setError);
    const summary = usePreview(c, target, settings, recursive);
    const { client } = c;

    useEffect(() => {
        let live = true;
        setSettings(null);
        client.getSettings(target.folderId).then(
            (s) => live && setSettings(s),
            (err: unknown) => live && setError(cullErrorText(err)),
        );
        return () => {
            live = false;
        };
    }, [client, target.folderId]);

    const busy = c.run !== null;
    const ready = status !== null && status.supported && status.ready && !c.damaged;
    const canStart = ready && !busy && !c.download.running && settings !== null;

    const start = async () => {
        if (!settings) return;
        try {
            await client.saveSettings(target.folderId, settings);
        } catch (err) {
            // The run still goes: measuring does not depend on the settings, but the user must
            // know the stored ones were kept.
            toast(cullErrorText(err, t));
        }
        void c.startRun(target, recursive);
        c.close();
    };
    // A preset replaces every setting and the mode.
    const choosePreset = (p: Preset) => {
        setSettings({ ...p.settings });
        setMode(p.mode);
    };
    const remove = async () => {
        setError(null);
        setError(await c.removePack());
    };

    const shownError = error ?? c.download.error;
    return (
        <Modal title={t('ai.title', { name: target.name })} onClose={c.close} width={520}>
            <div className="cull-dialog" data-view="cull-dialog" data-target={targetKey(target)}>
                {status !== null && !status.supported && (
                    <div className="cull-error">{t(status.incomplete ? 'ai.pack.noModels' : 'ai.pack.unsupported')}</div>
                )}
                {status !== null && status.supported && (!status.ready || c.damaged || c.download.running) && (
                    <PackRow c={c} status={status} t={t} />
                )}
                {settings !== null && (
                    <div className="cull-grid">
                        <PresetChooser t={t} mode={mode} settings={settings} choose={choosePreset} />
                        <SettingsGrid t={t} mode={mode} setMode={setMode} settings={settings} setSettings={setSettings} />
                        <label className="cull-check">
                            <input type="checkbox" checked={recursive} onChange={(e) => setRecursive(e.target.checked)} />
                            {t('ai.subfolders')}
                            {target.subDir !== '' && <span className="modal-muted"> {t('ai.criteriaShared')}</span>}
                        </label>
                    </div>
                )}
                <div className="cull-summary" data-region="cull-summary">
                    {summary !== null && summary.photos.length > 0 ? summaryText(summary, t) : t('ai.noneYet')}
                </div>
                {shownError !== null && <div className="cull-error">{shownError}</div>}
                {busy && <div className="modal-muted">{t('ai.busy')}</div>}
                <div className="modal-foot cull-foot">
                    {ready && status !== null && (
                        <span className="cull-ready">
                            <span>{t('ai.pack.ready', { size: sizeText(status.installedBytes) })}</span> ·{' '}
                            <button type="button" className="link" disabled={busy || c.download.running} onClick={() => void remove()}>
                                {t('ai.pack.remove')}
                            </button>
                        </span>
                    )}
                    <button type="button" className="btn" onClick={c.close}>
                        {t('ai.close')}
                    </button>
                    <button type="button" className="btn primary" disabled={!canStart} onClick={() => void start()}>
                        {t('ai.start')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}

export function summaryText(r: CullResults, t: T): string {
    const n = verdictCounts(r);
    const done = r.photos.length;
    return t('ai.summary', {
        done: formatCount(done),
        total: formatCount(done + r.notMeasured),
        keep: formatCount(n.keep),
        maybe: formatCount(n.maybe),
        reject: formatCount(n.reject),
    });
}

function PackRow({ c, status, t }: { c: CullController; status: PackStatus; t: T }) {
    const d = c.download;
    if (d.running) {
        const total = d.progress?.total ?? status.downloadBytes;
        const done = d.progress?.done ?? 0;
        return (
            <div className="cull-pack" data-pack="downloading">
                <span>{t('ai.pack.downloading', { done: sizeText(done), total: sizeText(total) })}</span>
                <div className="cull-meter">
                    {d.progress === null ? (
                        <div className="cull-meter-fill indeterminate" />
                    ) : (
                        <div className="cull-meter-fill" style={{ width: `${total > 0 ? Math.min(100, (done / total) * 100) : 0}%` }} />
                    )}
                </div>
                <button type="button" className="btn" onClick={c.cancelDownload}>
                    {t('common.cancel')}
                </button>
            </div>
        );
    }
    if (c.damaged && status.ready)
        return (
            <div className="cull-pack" data-pack="damaged">
                <span>{t('ai.pack.damaged')}</span>
                <button type="button" className="btn primary" onClick={() => void c.startDownload()}>
                    {t('ai.pack.redownload')}
                </button>
            </div>
        );
    return (
        <div className="cull-pack" data-pack="need">
            <span>{t('ai.pack.need', { size: sizeText(status.downloadBytes) })}</span>
            <button type="button" className="btn primary" onClick={() => void c.startDownload()}>
                {t('ai.pack.download')}
            </button>
        </div>
    );
}
