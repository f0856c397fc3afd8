// Several selected items: what they share. Up to 30 items have their details read (tags with
// the number of items that carry them, a shared note and link); beyond that nothing is read.
import type { RefObject } from 'react';
import { api } from '../api/api';
import { formatBytes, formatCount } from '../common/format';
import { useT } from '../i18n';
import { LinkField, NoteField } from './fields';
import { PluginSlots, slotPlugins } from './PluginSlots';
import { Stars } from './Stars';
import { TagEditor } from './TagEditor';
import { asDetail, type Detail, type InspectorProps } from './types';
import { useDelayed } from './useDelayed';
import type { Item } from '../model/useItemList';

export const MULTI_DETAIL_LIMIT = 30;
export const MULTI_DELAY_MS = 120;

export interface Shared {
    tags: Map<string, number>;
    note: string;
    url: string;
}

// A failed detail counts as an item without tags, note or link.
export function sharedOf(details: readonly (Detail | null)[]): Shared {
    const tags = new Map<string, number>();
    for (const d of details) for (const name of d?.tags ?? []) tags.set(name, (tags.get(name) ?? 0) + 1);
    const same = (pick: (d: Detail | null) => string) => {
        const first = pick(details[0] ?? null);
        return details.every((d) => pick(d) === first) ? first : '';
    };
    return { tags, note: same((d) => d?.note ?? ''), url: same((d) => d?.url ?? '') };
}

export function MultiView(props: InspectorProps & { content: RefObject<HTMLElement | null> }) {
    const t = useT();
    const items = props.items;
    const ids = items.map((i) => i.id);
    const fetches = items.length <= MULTI_DETAIL_LIMIT;
    const selKey = ids.join(',');
    const got = useDelayed(
        fetches ? `${selKey}:${props.detailKey}` : null,
        MULTI_DELAY_MS,
        () => Promise.all(ids.map((id) => api.itemDetail({ id }).then(asDetail, () => null))),
        selKey,
    );
    const shared = fetches && got?.value ? sharedOf(got.value) : { tags: new Map<string, number>(), note: '', url: '' };
    const n = items.length;
    const chips = [...shared.tags.entries()]
        .sort(([a], [b]) => a.localeCompare(b))
        .map(([name, count]) => ({ name, partial: count < n }));
    const rating = items.every((i) => (i.rating ?? 0) === (items[0].rating ?? 0)) ? items[0].rating ?? 0 : 0;
    const size = items.reduce((s: number, i: Item) => s + (i.size ?? 0), 0);
    const exts = [...new Set(items.map((i) => (i.ext ?? '').toLowerCase()))];
    return (
        <div className="ins-multi" data-count={n}>
            <div className="ins-col" data-col="meta">
                <h3 className="ins-selected">{t('ins.selected', { n: formatCount(n) })}</h3>
                <NoteField key={`n${selKey}`} value={shared.note} always onNote={(note) => props.onNote(ids, note)} />
                <LinkField
                    key={`u${selKey}`}
                    value={shared.url}
                    always
                    onUrl={(url) => props.onUrl(ids, url)}
                    onOpenUrl={props.onOpenUrl}
                />
            </div>
            <div className="ins-col" data-col="tags">
                <h4>{t('filter.tags')}</h4>
                <TagEditor
                    chips={chips}
                    tags={props.tags}
                    lacking={(name) => (shared.tags.get(name) ?? 0) < n}
                    tagSignal={props.tagSignal}
                    takeSignal={props.takeSignal && ((n) => props.takeSignal!('tags', n))}
                    placeKey={selKey}
                    onGo={props.onGoTag}
                    onRemove={(name) => props.onRemoveTags(ids, [name])}
                    onAdd={(name) => props.onAddTags(ids, [name])}
                />
            </div>
            <div className="ins-col" data-col="folders">
                <h4>{t('ins.folders')}</h4>
                <button type="button" className="ins-add-folder" onClick={() => props.onOpenAddFolders(ids)}>
                    + {t('ins.addCategory')}
                </button>
            </div>
            <div className="ins-col" data-col="props">
                <h4>{t('ins.properties')}</h4>
                <dl className="ins-rows">
                    <div className="ins-row">
                        <dt>{t('filter.rating')}</dt>
                        <dd>
                            <Stars rating={rating} onRate={(r) => props.onRate(ids, r)} />
                        </dd>
                    </div>
                    <div className="ins-row">
                        <dt>{t('ins.items')}</dt>
                        <dd>{formatCount(n)}</dd>
                    </div>
                    <div className="ins-row">
                        <dt>{t('filter.size')}</dt>
                        <dd>{formatBytes(size)}</dd>
                    </div>
                </dl>
            </div>
            <PluginSlots plugins={slotPlugins(props.plugins, exts, true)} content={props.content} />
        </div>
    );
}

export function SummaryView({
    title,
    count,
    totalSize,
    ready,
}: {
    title: string;
    count: number;
    totalSize: number;
    ready: boolean;
}) {
    const t = useT();
    return (
        <div className="ins-summary">
            <h3 className="ins-view-title">{title}</h3>
            <h4>{t('ins.properties')}</h4>
            <dl className="ins-rows">
                <div className="ins-row">
                    <dt>{t('ins.items')}</dt>
                    <dd className="ins-total-count">{ready ? formatCount(count) : '—'}</dd>
                </div>
                <div className="ins-row">
                    <dt>{t('filter.size')}</dt>
                    <dd className="ins-total-size">{ready ? formatBytes(totalSize) : '—'}</dd>
                </div>
            </dl>
        </div>
    );
}
