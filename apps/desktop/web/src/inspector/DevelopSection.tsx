// The colour settings a picture carries (Lightroom or Capture One), read 120 ms after the item,
// its modification time or the detail key changes; nothing shows without them.
import { useState } from 'react';
import { api } from '../api/api';
import { localStore } from '../common/storage';
import { useT } from '../i18n';
import { readableKey } from './format';
import { useDelayed } from './useDelayed';

export const DEV_OPEN_KEY = 'zelvik-kesta.ins.devOpen';
export const DEV_DELAY_MS = 120;

export interface DevelopSettings {
    source: string;
    origin: string | null;
    groups: { group: string; items: { key: string; value: string }[] }[];
}

function readOpen(): boolean {
    try {
        return localStore()?.getItem(DEV_OPEN_KEY) === '1';
    } catch {
        return false;
    }
}

function writeOpen(open: boolean) {
    try {
        localStore()?.setItem(DEV_OPEN_KEY, open ? '1' : '0');
    } catch {
        // The choice is only lost.
    }
}

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function DevelopSection({
    id,
    mtimeMs,
    detailKey,
    onExport,
}: {
    id: number;
    mtimeMs: number;
    detailKey: number;
    onExport: (settings: DevelopSettings) => void;
}) {
    const t = useT();
    const [open, setOpen] = useState(readOpen);
    const key = `${id}:${mtimeMs}:${detailKey}`;
    const got = useDelayed<DevelopSettings | null>(
        key,
        DEV_DELAY_MS,
        () => api.readDevelopSettings({ id }) as Promise<DevelopSettings | null>,
    );
    const s = got?.value;
    if (!s || !Array.isArray(s.groups)) return null;
    const rows = s.groups.reduce((n, g) => n + g.items.length, 0);
    const toggle = () => {
        writeOpen(!open);
        setOpen(!open);
    };
    return (
        <section className="ins-section ins-develop" data-col="develop">
            <button
                type="button"
                className="ins-dev-toggle"
                aria-expanded={open}
                title={t(open ? 'dev.hide' : 'dev.show')}
                onClick={toggle}
            >
                {t('dev.title')} ({rows}) {open ? '▾' : '▸'}
            </button>
            {open && (
                <dl className="ins-rows">
                    <dt>{t('dev.source')}</dt>
                    <dd>{t(`dev.src.${s.source}`)}</dd>
                    <dt>{t('dev.origin')}</dt>
                    <dd>{s.origin ? baseName(s.origin) : t('dev.embedded')}</dd>
                    {s.groups.map((g) => (
                        <div key={g.group} className="ins-dev-group">
                            <div className="ins-dev-gname">{t(`dev.g.${g.group}`)}</div>
                            {g.items.map((it) => (
                                <div key={it.key} className="ins-row">
                                    <dt>{readableKey(it.key)}</dt>
                                    <dd>{it.value}</dd>
                                </div>
                            ))}
                        </div>
                    ))}
                </dl>
            )}
            <button type="button" className="ins-dev-export" onClick={() => onExport(s)}>
                {t(s.source === 'Lightroom' ? 'dev.exportLr' : 'dev.exportC1')}
            </button>
        </section>
    );
}
