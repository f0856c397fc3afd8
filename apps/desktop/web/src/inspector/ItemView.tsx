// One selected item: preview, colours, title, note, link, client notes, AI result, tags, virtual
// folders, properties, EXIF and colour settings. In dock mode the blocks stand side by side.
import { useState, type ReactNode, type RefObject } from 'react';
import { api } from '../api/api';
import { formatBytes } from '../common/format';
import { pixelRatio, thumbSide } from '../common/pixelRatio';
import { data } from '../data/data';
import { useT } from '../i18n';
import { platformHint } from '../shortcuts/registry';
import { DevelopSection } from './DevelopSection';
import { AiBlock, ClientNotes } from './ExtraBlocks';
import { LinkField, NoteField, TitleField } from './fields';
import {
    dimensionsText,
    exposureLine,
    formatDate,
    formatDuration,
    hasExif,
    hasPicture,
    rowHasSize,
    takenAtText,
    type Exif,
} from './format';
import { Palette } from './Palette';
import { PluginSlots, slotPlugins } from './PluginSlots';
import { Stars } from './Stars';
import { ChipView, TagEditor } from './TagEditor';
import { asDetail, type InspectorProps } from './types';
import { useDelayed } from './useDelayed';
import type { Item } from '../model/useItemList';

export const DETAIL_DELAY_MS = 60;
export const META_DELAY_MS = 80;
export const PREVIEW_PX = 512;
// The colour-label row is kept but not shown.
const SHOW_LABEL_ROW = false;

interface Meta {
    width?: number;
    height?: number;
}

function Row({ label, children }: { label: string; children: ReactNode }) {
    return (
        <div className="ins-row">
            <dt>{label}</dt>
            <dd>{children}</dd>
        </div>
    );
}

function Col({ name, children }: { name: string; children: ReactNode }) {
    return (
        <div className="ins-col" data-col={name}>
            {children}
        </div>
    );
}

function hostOf(url: string): string {
    try {
        return new URL(url).hostname.replace(/^www\./, '');
    } catch {
        return url.replace(/^[a-z]+:\/\//i, '').replace(/^www\./, '').split('/')[0];
    }
}

function Preview({ item, url }: { item: Item; url: string }) {
    const [failed, setFailed] = useState<string | null>(null);
    const src = data.thumbUrl(item.id, thumbSide(PREVIEW_PX, pixelRatio()), item.mtimeMs ?? 0);
    const ext = (item.ext ?? '').toUpperCase();
    const bookmark = (item.ext ?? '').toLowerCase() === 'url';
    return (
        <div className="ins-preview">
            {bookmark && failed === src ? (
                <div className="ins-preview-host">{hostOf(url)}</div>
            ) : (
                <img src={src} alt="" draggable={false} onError={() => setFailed(src)} />
            )}
            {ext && <span className="ins-ext">{ext}</span>}
        </div>
    );
}

export function ItemView(props: InspectorProps & { item: Item; content: RefObject<HTMLElement | null> }) {
    const { item, detailKey } = props;
    const t = useT();
    const dock = props.dock === 'bottom';
    const got = useDelayed(`${item.id}:${detailKey}`, DETAIL_DELAY_MS, () => api.itemDetail({ id: item.id }), String(item.id));
    const detail = got ? asDetail(got.value) : null;
    const needsMeta = !rowHasSize(item);
    const meta = useDelayed<Meta | null>(
        needsMeta ? String(item.id) : null,
        META_DELAY_MS,
        () => api.getMeta({ id: item.id }) as Promise<Meta | null>,
    );
    const ids = [item.id];
    const picture = hasPicture(item.ext);
    const exif = (detail?.exif ?? null) as Exif | null;
    const tagSet = new Set(detail?.tags ?? []);
    const duration = typeof item.durationMs === 'number' ? item.durationMs : 0;
    const exportButton = (
        <button
            type="button"
            className="ins-export"
            title={platformHint(t('ins.exportTip'))}
            onClick={() => props.onExport(ids)}
        >
            {t('ins.export')}
        </button>
    );

    return (
        <div className="ins-item" data-item={item.id} data-detail={got ? (detail ? 'ok' : 'none') : 'pending'}>
            <Col name="preview">
                <Preview item={item} url={detail?.url ?? ''} />
            </Col>
            <Col name="meta">
                {picture && detail && (
                    <Palette
                        id={item.id}
                        colors={detail.palette ?? []}
                        primary={detail.primary ?? null}
                        onFindColor={props.onFindColor}
                    />
                )}
                <TitleField
                    key={`t${item.id}`}
                    item={item}
                    renameSignal={props.renameSignal}
                    takeSignal={props.takeSignal && ((n) => props.takeSignal!('rename', n))}
                    onTitle={(v) => props.onTitle(item, v)}
                />
                {detail && (
                    <>
                        <NoteField
                            key={`n${item.id}`}
                            value={detail.note ?? ''}
                            onNote={(note) => props.onNote(ids, note)}
                        />
                        <LinkField
                            key={`u${item.id}`}
                            value={detail.url ?? ''}
                            onUrl={(url) => props.onUrl(ids, url)}
                            onOpenUrl={props.onOpenUrl}
                        />
                    </>
                )}
                {dock && exportButton}
            </Col>
            <Col name="extra">
                {props.notedIds.has(item.id) && <ClientNotes id={item.id} detailKey={detailKey} />}
                {props.cull && <AiBlock cull={props.cull} id={item.id} mtimeMs={item.mtimeMs ?? 0} previewUrl={data.previewUrl} />}
            </Col>
            {detail && (
                <Col name="tags">
                    <h4>{t('filter.tags')}</h4>
                    <TagEditor
                        chips={(detail.tags ?? []).map((name) => ({ name }))}
                        tags={props.tags}
                        lacking={(name) => !tagSet.has(name)}
                        tagSignal={props.tagSignal}
                        takeSignal={props.takeSignal && ((n) => props.takeSignal!('tags', n))}
                        placeKey={`${item.id}`}
                        onGo={props.onGoTag}
                        onRemove={(name) => props.onRemoveTags(ids, [name])}
                        onAdd={(name) => props.onAddTags(ids, [name])}
                    />
                </Col>
            )}
            {detail && (
                <Col name="folders">
                    <h4>{t('ins.folders')}</h4>
                    <div className="ins-tags">
                        {(detail.vfolders ?? []).map((f) => (
                            <ChipView
                                key={f.id}
                                name={f.name}
                                removeTip={t('ins.removeFromFolder')}
                                onGo={() => props.onGoVFolder(f.id)}
                                onRemove={() => props.onRemoveFromFolder(f.id, item.id)}
                            />
                        ))}
                        <button type="button" className="ins-add-folder" onClick={() => props.onOpenAddFolders(ids)}>
                            + {t('ins.addCategory')}
                        </button>
                    </div>
                </Col>
            )}
            <Col name="props">
                <h4>{t('ins.properties')}</h4>
                <dl className="ins-rows">
                    <Row label={t('filter.rating')}>
                        <Stars rating={item.rating ?? 0} onRate={(n) => props.onRate(ids, n)} />
                    </Row>
                    {SHOW_LABEL_ROW && <Row label={t('ins.label')}>{item.label ?? ''}</Row>}
                    {picture && (
                        <Row label={t('ex.dimensions')}>
                            <span className="ins-dims">{dimensionsText(item, meta?.value ?? null)}</span>
                        </Row>
                    )}
                    {duration > 0 && <Row label={t('filter.duration')}>{formatDuration(duration)}</Row>}
                    <Row label={t('filter.size')}>{formatBytes(item.size ?? 0)}</Row>
                    <Row label={t('ins.type')}>{(item.ext ?? '').toUpperCase()}</Row>
                    {typeof item.addedAtMs === 'number' && (
                        <Row label={t('ins.dateImported')}>{formatDate(item.addedAtMs)}</Row>
                    )}
                    {typeof detail?.createdMs === 'number' && (
                        <Row label={t('sort.dateCreated')}>{formatDate(detail.createdMs)}</Row>
                    )}
                    {typeof item.mtimeMs === 'number' && (
                        <Row label={t('sort.dateModified')}>{formatDate(item.mtimeMs)}</Row>
                    )}
                </dl>
            </Col>
            {hasExif(exif) && (
                <Col name="exif">
                    <h4>{t('ins.exif')}</h4>
                    <dl className="ins-rows">
                        {exif.camera && <Row label={t('filter.camera')}>{exif.camera}</Row>}
                        {exif.lens && <Row label={t('filter.lens')}>{exif.lens}</Row>}
                        {exposureLine(exif) !== '' && <Row label={t('ins.exposure')}>{exposureLine(exif)}</Row>}
                        {exif.takenAt && <Row label={t('ins.dateTaken')}>{takenAtText(exif.takenAt)}</Row>}
                    </dl>
                </Col>
            )}
            <Col name="develop">
                <DevelopSection
                    id={item.id}
                    mtimeMs={item.mtimeMs ?? 0}
                    detailKey={detailKey}
                    onExport={(s) => props.onExportDevelop(item, s)}
                />
            </Col>
            <PluginSlots plugins={slotPlugins(props.plugins, [item.ext ?? ''], false)} content={props.content} />
            {!dock && exportButton}
        </div>
    );
}
