// The Client page tab: the studio's brand on the client selection page (accent, Zalo, hotline,
// the welcome texts per kind of album, the logo), saved on the Dorsk server.
import { useEffect, useState } from 'react';
import { api } from '../../api/api';
import type { Brand, BrandPatch, WelcomeDefaults } from '../../api/contract.gen';
import { useT } from '../../i18n';
import { dorskErrorText } from './dorskRules';
import { KINDS } from './form';
import './dorsk.css';

export interface BrandForm {
    accent: string;
    zalo: string;
    hotline: string;
    welcome: Record<(typeof KINDS)[number], string>;
}

export function brandForm(b: Brand): BrandForm {
    const w = b.welcomeDefaults ?? {};
    return { accent: b.accent ?? '', zalo: b.zalo ?? '', hotline: b.hotline ?? '', welcome: { wedding: w.wedding ?? '', fashion: w.fashion ?? '', other: w.other ?? '' } };
}

const value = (s: string): string | null => (s.trim() === '' ? null : s.trim());

// Only what changed goes to the server; a cleared field is sent as null.
export function brandPatch(before: BrandForm, after: BrandForm): BrandPatch {
    const patch: BrandPatch = {};
    for (const k of ['accent', 'zalo', 'hotline'] as const) if (value(before[k]) !== value(after[k])) patch[k] = value(after[k]);
    if (KINDS.some((k) => value(before.welcome[k]) !== value(after.welcome[k]))) {
        const w: WelcomeDefaults = {};
        for (const k of KINDS) w[k] = value(after.welcome[k]);
        patch.welcomeDefaults = w;
    }
    return patch;
}

interface Props {
    toast(text: string): void;
    // Leads to the Zelvik Dorsk tab, to pair first.
    setUpFirst(): void;
}

export function DorskBrandSettings({ toast, setUpFirst }: Props) {
    const t = useT();
    const [paired, setPaired] = useState<boolean | null>(null);
    const [brand, setBrand] = useState<Brand | null>(null);
    const [form, setForm] = useState<BrandForm | null>(null);
    const [error, setError] = useState<string | null>(null);
    const take = (b: Brand) => {
        setBrand(b);
        setForm(brandForm(b));
    };
    useEffect(() => {
        let gone = false;
        void (async () => {
            try {
                const s = await api.dorskStatus();
                if (gone) return;
                setPaired(s.account !== null);
                if (s.account !== null) take(await api.dorskBrand());
            } catch (err) {
                if (!gone) setError(dorskErrorText(err));
            }
        })();
        return () => {
            gone = true;
        };
    }, []);
    const run = async (work: () => Promise<Brand | null>, done: string) => {
        setError(null);
        try {
            const b = await work();
            if (b === null) return;
            take(b);
            toast(t(done));
        } catch (err) {
            setError(dorskErrorText(err, t));
        }
    };
    if (paired === false)
        return (
            <div className="dorsk-brand">
                <p>{t('dorsk.brand.needPair')}</p>
                <button type="button" className="btn dorsk-brand-setup" onClick={setUpFirst}>
                    {t('dorsk.server')}
                </button>
            </div>
        );
    if (brand === null || form === null) return error ? <p className="dorsk-error">{error}</p> : <p className="dorsk-muted">{t('fb.loading')}</p>;
    const field = (k: 'accent' | 'zalo' | 'hotline', label: string, hint: string) => (
        <label>
            {t(label)}
            <input className={`dorsk-brand-${k}`} value={form[k]} placeholder={t(hint)} onChange={(e) => setForm({ ...form, [k]: e.target.value })} />
        </label>
    );
    return (
        <div className="dorsk-brand dorsk-form">
            <div className="dorsk-row">
                {brand.logoUrl ? <img className="dorsk-brand-logo" alt={t('dorsk.brand.logo')} src={brand.logoUrl} height={48} /> : <span className="dorsk-muted">{t('dorsk.brand.logoNone')}</span>}
                <button type="button" className="btn dorsk-logo-pick" onClick={() => void run(() => api.dorskPickLogo(), 'dorsk.brand.logoSaved')}>
                    {t('dorsk.brand.logoPick')}
                </button>
                {brand.logoUrl && (
                    <button type="button" className="btn dorsk-logo-remove" onClick={() => void run(() => api.dorskRemoveLogo(), 'dorsk.brand.logoRemoved')}>
                        {t('dorsk.brand.logoRemove')}
                    </button>
                )}
            </div>
            {brand.logoUrl && <p className="dorsk-muted dorsk-logo-url">{brand.logoUrl}</p>}
            {field('accent', 'dorsk.brand.accent', 'dorsk.brand.accentDefault')}
            {field('zalo', 'dorsk.brand.zalo', 'dorsk.brand.zaloHint')}
            {field('hotline', 'dorsk.brand.hotline', 'dorsk.brand.hotlineHint')}
            {KINDS.map((k) => (
                <label key={k}>
                    {t('dorsk.brand.welcomeFor', { kind: t(`dorsk.kind.${k}`) })}
                    <textarea className={`dorsk-brand-welcome-${k}`} rows={2} maxLength={2000} value={form.welcome[k]} onChange={(e) => setForm({ ...form, welcome: { ...form.welcome, [k]: e.target.value } })} />
                </label>
            ))}
            <div className="dorsk-row">
                <button type="button" className="btn primary dorsk-brand-save" onClick={() => void run(() => api.dorskSetBrand({ patch: brandPatch(brandForm(brand), form) }), 'dorsk.brand.saved')}>
                    {t('dorsk.brand.save')}
                </button>
            </div>
            {error !== null && (
                <p className="dorsk-error" role="alert">
                    {error}
                </p>
            )}
        </div>
    );
}
