// The dialog that sends photos to a client as a Dorsk album: the album's name, kind and welcome,
// the package and selection rule, what the client may do, expiry, access code, print limit,
// watermark and cover. Creating starts the upload; the upload bar takes over from there.
import { useEffect, useState } from 'react';
import { api } from '../../api/api';
import type { AlbumDto, Brand, PackageCatalog, Watermark } from '../../api/contract.gen';
import { formatCount } from '../../common/format';
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { dorskErrorText } from './dorskRules';
import { buildRequest, DOWNLOADS, initialForm, inPrintRange, KINDS, printLimitOf, randomCode, RULES, type AlbumForm } from './form';
import './dorsk.css';

export const ALBUM_DIALOG_WIDTH = 520;

export interface AlbumSource {
    key: string | null;
    name: string;
    at?: string | null;
}

export interface AlbumDialogProps {
    ids: number[];
    defaultName: string;
    source: AlbumSource;
    watermark: Watermark | null;
    openPreferences(tab: 'dorsk' | 'guest'): void;
    toast(text: string): void;
    started(total: number): void;
    onClose(): void;
}

type Phase = { kind: 'loading' } | { kind: 'unpaired' } | { kind: 'form' } | { kind: 'failed'; text: string };

export function AlbumDialog(props: AlbumDialogProps) {
    const { ids, defaultName, source, watermark, onClose } = props;
    const t = useT();
    const [phase, setPhase] = useState<Phase>({ kind: 'loading' });
    const [brand, setBrand] = useState<Brand | null>(null);
    const [catalog, setCatalog] = useState<PackageCatalog | null>(null);
    const [existing, setExisting] = useState<AlbumDto | null>(null);
    const [form, setForm] = useState<AlbumForm>(() => initialForm(defaultName, undefined));
    const [error, setError] = useState<string | null>(null);
    const [sending, setSending] = useState(false);
    const patch = (p: Partial<AlbumForm>) => setForm((f) => ({ ...f, ...p }));

    useEffect(() => {
        let gone = false;
        void (async () => {
            try {
                const status = await api.dorskStatus();
                if (gone) return;
                if (!status.account) return setPhase({ kind: 'unpaired' });
                const [b, c, albums, cover] = await Promise.all([
                    api.dorskBrand().catch(() => null),
                    api.dorskPackages().catch(() => null),
                    api.dorskAlbums(false).catch(() => []),
                    api.dorskSuggestCover({ ids }).catch(() => null),
                ]);
                if (gone) return;
                setBrand(b);
                setCatalog(c);
                setForm((f) => ({ ...f, welcome: b?.welcomeDefaults?.[f.kind] ?? f.welcome, coverId: cover }));
                if (source.key) setExisting(albums.find((a) => sourceKey(a) === source.key) ?? null);
                setPhase({ kind: 'form' });
            } catch (err) {
                if (!gone) setPhase({ kind: 'failed', text: dorskErrorText(err, t) });
            }
        })();
        return () => {
            gone = true;
        };
        // The dialog reads once per opening.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);

    const create = async () => {
        // An empty field means no limit; a value the service would not take is refused here, never
        // sent as none.
        const limit = printLimitOf(form.printLimit);
        if (!limit.empty && (limit.limit === null || !inPrintRange(limit.limit))) {
            setError(t('dorsk.printLimitBad'));
            return;
        }
        setSending(true);
        setError(null);
        try {
            await api.dorskCreateAlbum({ ids, req: buildRequest(form, { catalog, watermark, source, nowMs: Date.now() }) });
            props.started(ids.length);
            onClose();
        } catch (err) {
            setError(dorskErrorText(err, t));
            setSending(false);
        }
    };

    return (
        <Modal title={t('dorsk.title')} onClose={onClose} width={ALBUM_DIALOG_WIDTH}>
            {phase.kind === 'loading' && <p className="dorsk-muted">{t('fb.loading')}</p>}
            {phase.kind === 'failed' && <p className="dorsk-error">{phase.text}</p>}
            {phase.kind === 'unpaired' && (
                <div className="dorsk-need-pair">
                    <p>{t('dorsk.needPair')}</p>
                    <button type="button" className="btn primary" onClick={() => props.openPreferences('dorsk')}>
                        {t('dorsk.pair')}
                    </button>
                </div>
            )}
            {phase.kind === 'form' && (
                <AlbumFormView form={form} patch={patch} brand={brand} catalog={catalog} watermark={watermark} existing={existing} ids={ids} count={ids.length} />
            )}
            {error !== null && <p className="dorsk-error" role="alert">{error}</p>}
            <div className="dorsk-buttons">
                <button type="button" className="btn" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                {phase.kind === 'form' && (
                    <button type="button" className="btn primary dorsk-create" disabled={sending || form.title.trim() === ''} onClick={() => void create()}>
                        {t('dorsk.create')}
                    </button>
                )}
            </div>
        </Modal>
    );
}

function sourceKey(a: AlbumDto): string | null {
    const s = a.settings as { source?: { key?: unknown } } | null;
    return typeof s?.source?.key === 'string' ? s.source.key : null;
}

interface FormViewProps {
    form: AlbumForm;
    patch(p: Partial<AlbumForm>): void;
    brand: Brand | null;
    catalog: PackageCatalog | null;
    watermark: Watermark | null;
    existing: AlbumDto | null;
    ids: number[];
    count: number;
}

function AlbumFormView({ form, patch, brand, catalog, watermark, existing, ids, count }: FormViewProps) {
    const t = useT();
    const tiers = catalog?.tiers ?? [];
    return (
        <div className="dorsk-form">
            {existing && (
                <p className="dorsk-existing">
                    {t('dorsk.existingHead')}: {existing.title}
                </p>
            )}
            <p className="dorsk-muted">{t('dorsk.photosCount', { n: formatCount(count) })}</p>
            <label>
                {t('dorsk.albumName')}
                <input className="dorsk-title" value={form.title} maxLength={120} onChange={(e) => patch({ title: e.target.value })} />
            </label>
            <label>
                {t('dorsk.kind')}
                <select
                    className="dorsk-kind"
                    value={form.kind}
                    onChange={(e) => {
                        const kind = e.target.value as AlbumForm['kind'];
                        patch({ kind, welcome: brand?.welcomeDefaults?.[kind] ?? form.welcome });
                    }}
                >
                    {KINDS.map((k) => (
                        <option key={k} value={k}>
                            {t(`dorsk.kind.${k}`)}
                        </option>
                    ))}
                </select>
            </label>
            <label>
                {t('dorsk.welcome')}
                <textarea className="dorsk-welcome" rows={3} maxLength={2000} value={form.welcome} onChange={(e) => patch({ welcome: e.target.value })} />
            </label>
            <label>
                {t('dorsk.package')}
                <select className="dorsk-package" value={form.tierId ?? ''} onChange={(e) => patch({ tierId: e.target.value === '' ? null : e.target.value })}>
                    <option value="">{t('dorsk.tier.none')}</option>
                    {tiers.map((tier) => (
                        <option key={tier.id} value={tier.id}>
                            {t('dorsk.tier.option', { name: tier.name, n: formatCount(tier.includedCount), price: formatCount(tier.price) })}
                        </option>
                    ))}
                </select>
                {tiers.length > 0 && <span className="dorsk-muted">{t('dorsk.extraPrice', { price: formatCount(catalog?.extraPrice ?? 0) })}</span>}
            </label>
            <div className="dorsk-row">
                <label>
                    {t('dorsk.rule')}
                    <select className="dorsk-rule" value={form.rule} onChange={(e) => patch({ rule: e.target.value as AlbumForm['rule'] })}>
                        {RULES.map((r) => (
                            <option key={r} value={r}>
                                {t(`dorsk.rule.${r}`)}
                            </option>
                        ))}
                    </select>
                </label>
                {form.rule !== 'none' && form.rule !== 'max' && (
                    <label>
                        {t('dorsk.rule.min')}
                        <input className="dorsk-min" type="number" min={1} value={form.min} onChange={(e) => patch({ min: e.target.value })} />
                    </label>
                )}
                {(form.rule === 'max' || form.rule === 'range') && (
                    <label>
                        {t('dorsk.rule.max')}
                        <input className="dorsk-max" type="number" min={1} value={form.max} onChange={(e) => patch({ max: e.target.value })} />
                    </label>
                )}
            </div>
            <fieldset className="dorsk-allow">
                <legend>{t('dorsk.allow')}</legend>
                <Check label={t('dorsk.allowRating')} value={form.allowRating} set={(allowRating) => patch({ allowRating })} />
                <Check label={t('dorsk.allowRegions')} value={form.allowRegions} set={(allowRegions) => patch({ allowRegions })} />
                <Check label={t('dorsk.allowNotes')} value={form.allowNotes} set={(allowNotes) => patch({ allowNotes })} />
            </fieldset>
            <label>
                {t('dorsk.clientTags')}
                <input className="dorsk-tags" value={form.clientTags} placeholder={t('dorsk.clientTagsHint')} onChange={(e) => patch({ clientTags: e.target.value })} />
            </label>
            <div className="dorsk-row">
                <label>
                    {t('dorsk.download')}
                    <select className="dorsk-download" value={form.download} onChange={(e) => patch({ download: e.target.value })}>
                        {DOWNLOADS.map((d) => (
                            <option key={d} value={d}>
                                {t(`dorsk.download.${d}`)}
                            </option>
                        ))}
                    </select>
                </label>
                <label>
                    {t('dorsk.expiry')}
                    <input
                        className="dorsk-expiry"
                        type="number"
                        min={1}
                        disabled={form.expiryDays === null}
                        value={form.expiryDays ?? ''}
                        onChange={(e) => patch({ expiryDays: e.target.value })}
                    />
                </label>
                <Check label={t('dorsk.noExpiry')} value={form.expiryDays === null} set={(none) => patch({ expiryDays: none ? null : '30' })} />
            </div>
            <div className="dorsk-row">
                <label>
                    {t('dorsk.code')}
                    <input className="dorsk-code" value={form.code} maxLength={32} onChange={(e) => patch({ code: e.target.value })} />
                </label>
                <button type="button" className="btn dorsk-new-code" onClick={() => patch({ code: randomCode() })}>
                    {t('dorsk.newCode')}
                </button>
                <label>
                    {t('dorsk.printLimit')}
                    <input className="dorsk-print-limit" type="number" min={0} max={5000} title={t('dorsk.printLimitHint')} value={form.printLimit} onChange={(e) => patch({ printLimit: e.target.value })} />
                </label>
            </div>
            {watermark !== null && <Check label={t('dorsk.watermark')} value={form.useWatermark} set={(useWatermark) => patch({ useWatermark })} />}
            <Check label={t('dorsk.showNames')} value={form.showNames} set={(showNames) => patch({ showNames })} />
            <label>
                {t('dorsk.pickedTag')}
                <input className="dorsk-picked-tag" value={form.pickedTag} onChange={(e) => patch({ pickedTag: e.target.value })} />
            </label>
            <CoverPicker ids={ids} cover={form.coverId} set={(coverId) => patch({ coverId })} />
        </div>
    );
}

function Check({ label, value, set }: { label: string; value: boolean; set(v: boolean): void }) {
    return (
        <label className="dorsk-check">
            <input type="checkbox" checked={value} onChange={(e) => set(e.target.checked)} />
            {label}
        </label>
    );
}

// The suggested cover, or the next of the chosen photos.
function CoverPicker({ ids, cover, set }: { ids: number[]; cover: number | null; set(id: number | null): void }) {
    const t = useT();
    const next = () => {
        if (ids.length === 0) return;
        const at = cover === null ? -1 : ids.indexOf(cover);
        set(ids[(at + 1) % ids.length]);
    };
    return (
        <div className="dorsk-row dorsk-cover">
            <span>{t('dorsk.cover')}</span>
            {cover === null ? <span className="dorsk-muted">{t('dorsk.coverAuto')}</span> : <img className="dorsk-cover-thumb" alt="" src={api.thumbUrl({ id: cover, size: 128, version: 0 })} />}
            <button type="button" className="btn dorsk-cover-change" disabled={ids.length < 2 && cover !== null} onClick={next}>
                {t('dorsk.coverChange')}
            </button>
        </div>
    );
}
