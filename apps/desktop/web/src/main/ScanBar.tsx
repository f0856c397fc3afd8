// The one-line bar at the bottom of the item area: a scan error, the running scan, thumbnail
// making or item loading, whichever comes first.
import { formatCount } from '../common/format';
import { translate, useT } from '../i18n';
import type { SourceFolder } from '../model/locations';

export interface ScanBarInput {
    error: string | null;
    // Folder id → files seen, in the order the scans began.
    scanning: ReadonlyMap<number, number>;
    folders: readonly SourceFolder[];
    warm: { done: number; total: number } | null;
    loading: { loaded: number; total: number } | null;
}

export interface ScanBarLine {
    text: string;
    // Percent, or null for the sliding fill.
    progress: number | null;
    error: boolean;
}

const pct = (done: number, total: number) => Math.max(0, Math.min(100, (done / total) * 100));

export function scanBarLine(s: ScanBarInput): ScanBarLine | null {
    if (s.error) return { text: s.error, progress: null, error: true };
    const first = s.scanning.entries().next();
    if (!first.done) {
        const [id, seen] = first.value;
        const name = s.folders.find((f) => f.id === id)?.name ?? translate('app.folder');
        return { text: translate('scan.scanning', { name, seen: formatCount(seen) }), progress: null, error: false };
    }
    if (s.warm && s.warm.total > 0 && s.warm.done < s.warm.total)
        return {
            text: translate('scan.thumbs', { done: formatCount(s.warm.done), total: formatCount(s.warm.total) }),
            progress: pct(s.warm.done, s.warm.total),
            error: false,
        };
    if (s.loading && s.loading.total > 0 && s.loading.loaded < s.loading.total)
        return {
            text: translate('scan.loading', { done: formatCount(s.loading.loaded), total: formatCount(s.loading.total) }),
            progress: pct(s.loading.loaded, s.loading.total),
            error: false,
        };
    return null;
}

export function ScanBar(props: ScanBarInput) {
    useT();
    const line = scanBarLine(props);
    if (!line) return null;
    return (
        <div className={`scan-bar${line.error ? ' error' : ''}`} data-region="scan-bar" role="status">
            <span className="scan-bar-text">{line.text}</span>
            <span className="scan-bar-track">
                <span
                    className={`scan-bar-fill${line.progress === null ? ' indeterminate' : ''}`}
                    style={line.progress === null ? undefined : { width: `${line.progress}%` }}
                />
            </span>
        </div>
    );
}
