// The Zelvik Dorsk tab: the pairing with the server (by invite code), unpairing, the way to the
// albums, and the studio's package catalogue that the album dialog offers.
import { useCallback, useEffect, useState } from 'react';
import { api } from '../../api/api';
import type { DorskStatus, PackageCatalog, PackageTier } from '../../api/contract.gen';
import { keyringKey } from '../../common/keyring';
import { useT } from '../../i18n';
import { dorskErrorText } from './dorskRules';
import './dorsk.css';

export const MAX_TIERS = 8;

interface Props {
    toast(text: string): void;
    showAlbums(): void;
}

export function DorskServerSettings({ toast, showAlbums }: Props) {
    const t = useT();
    const [status, setStatus] = useState<DorskStatus | null>(null);
    const [error, setError] = useState<string | null>(null);
    const [server, setServer] = useState('');
    const [invite, setInvite] = useState('');
    const [busy, setBusy] = useState(false);
    const read = useCallback(() => {
        api.dorskStatus().then(
            (s) => {
                setStatus(s);
                setServer((v) => (v === '' ? s.serverUrl : v));
            },
            (err: unknown) => setError(dorskErrorText(err)),
        );
    }, []);
    useEffect(() => {
        read();
        return api.onDorskAccountChanged(read);
    }, [read]);

    const act = async (work: () => Promise<unknown>) => {
        setBusy(true);
        setError(null);
        try {
            await work();
        } catch (err) {
            setError(dorskErrorText(err, t));
        } finally {
            setBusy(false);
        }
    };
    const pair = () =>
        act(async () => {
            await api.dorskPairInvite({ serverUrl: server.trim(), inviteCode: invite.trim() });
            setInvite('');
            read();
        });
    const unpair = () =>
        act(async () => {
            const online = await api.dorskUnpair();
            if (!online) toast(t('dorsk.unpairedLocal'));
            else toast(t('dorsk.unpaired'));
            read();
        });

    const account = status?.account ?? null;
    // A keyring that keeps the pairing shut: no pairing is offered until it opens, since the new
    // one could not be kept either.
    const keyring = account === null ? keyringKey(status?.accountErrorCode) : null;
    return (
        <div className="dorsk-settings" data-paired={account !== null}>
            {status === null && error === null && <p className="dorsk-muted">{t('fb.loading')}</p>}
            {account !== null && (
                <>
                    <p className="dorsk-paired-with">{t('dorsk.pairedWith', { studio: account.studioName, server: account.serverUrl })}</p>
                    <div className="dorsk-row">
                        <button type="button" className="btn dorsk-unpair" disabled={busy} onClick={() => void unpair()}>
                            {t('dorsk.unpair')}
                        </button>
                        <button type="button" className="btn dorsk-show-albums" onClick={showAlbums}>
                            {t('dorsk.albums')}
                        </button>
                    </div>
                </>
            )}
            {keyring !== null && (
                <div className="dorsk-keyring-shut">
                    <p className="dorsk-error dorsk-keyring">{t(keyring)}</p>
                    <div className="dorsk-row">
                        <button type="button" className="btn dorsk-keyring-retry" onClick={read}>
                            {t('keyring.retry')}
                        </button>
                    </div>
                </div>
            )}
            {status !== null && account === null && keyring === null && (
                <div className="dorsk-form">
                    {status.accountError && <p className="dorsk-error">{status.accountError}</p>}
                    <label>
                        {t('dorsk.server')}
                        <input className="dorsk-server" value={server} onChange={(e) => setServer(e.target.value)} />
                    </label>
                    <label>
                        {t('dorsk.inviteCode')}
                        <input className="dorsk-invite" value={invite} placeholder={t('dorsk.inviteCodeHint')} onChange={(e) => setInvite(e.target.value)} />
                    </label>
                    <div className="dorsk-row">
                        <button type="button" className="btn primary dorsk-pair" disabled={busy || server.trim() === '' || invite.trim() === ''} onClick={() => void pair()}>
                            {t('dorsk.pair')}
                        </button>
                    </div>
                </div>
            )}
            {error !== null && (
                <p className="dorsk-error" role="alert">
                    {error}
                </p>
            )}
            {account !== null && <PackageEditor />}
        </div>
    );
}

interface TierRow {
    id: string;
    name: string;
    count: string;
    price: string;
}

const toRow = (tier: PackageTier): TierRow => ({ id: tier.id, name: tier.name, count: String(tier.includedCount), price: String(tier.price) });

// The rows as the catalogue the service checks again (names, counts, prices, at most eight).
export function catalogOf(rows: readonly TierRow[], extra: string): PackageCatalog {
    return {
        tiers: rows.map((r) => ({ id: r.id, name: r.name, includedCount: Number(r.count || 0), price: Number(r.price || 0) })),
        extraPrice: Number(extra || 0),
    };
}

function freshId(rows: readonly TierRow[]): string {
    for (let n = rows.length + 1; ; n++) if (!rows.some((r) => r.id === `p${n}`)) return `p${n}`;
}

function PackageEditor() {
    const t = useT();
    const [rows, setRows] = useState<TierRow[] | null>(null);
    const [extra, setExtra] = useState('0');
    const [line, setLine] = useState<{ text: string; error: boolean } | null>(null);
    const show = (c: PackageCatalog) => {
        setRows((c.tiers ?? []).map(toRow));
        setExtra(String(c.extraPrice ?? 0));
    };
    useEffect(() => {
        api.dorskPackages().then(show, (err: unknown) => setLine({ text: dorskErrorText(err), error: true }));
    }, []);
    if (rows === null) return line ? <p className="dorsk-error">{line.text}</p> : null;
    const patch = (i: number, p: Partial<TierRow>) => setRows(rows.map((r, k) => (k === i ? { ...r, ...p } : r)));
    const save = async () => {
        setLine(null);
        try {
            show(await api.dorskSetPackages({ catalog: catalogOf(rows, extra) }));
            setLine({ text: t('dorsk.pkgs.saved'), error: false });
        } catch (err) {
            setLine({ text: dorskErrorText(err, t), error: true });
        }
    };
    return (
        <section className="dorsk-packages">
            <h4>{t('dorsk.pkgs.title')}</h4>
            <p className="dorsk-muted">{t('dorsk.pkgs.hint')}</p>
            <table className="dorsk-table">
                <thead>
                    <tr>
                        <th>{t('dorsk.pkgs.name')}</th>
                        <th>{t('dorsk.pkgs.count')}</th>
                        <th>{t('dorsk.pkgs.price')}</th>
                        <th />
                    </tr>
                </thead>
                <tbody>
                    {rows.map((r, i) => (
                        <tr key={r.id} className="dorsk-tier">
                            <td>
                                <input className="dorsk-tier-name" aria-label={t('dorsk.pkgs.name')} value={r.name} onChange={(e) => patch(i, { name: e.target.value })} />
                            </td>
                            <td>
                                <input className="dorsk-tier-count" aria-label={t('dorsk.pkgs.count')} type="number" min={0} value={r.count} onChange={(e) => patch(i, { count: e.target.value })} />
                            </td>
                            <td>
                                <input className="dorsk-tier-price" aria-label={t('dorsk.pkgs.price')} type="number" min={0} value={r.price} onChange={(e) => patch(i, { price: e.target.value })} />
                            </td>
                            <td>
                                <button type="button" className="btn dorsk-tier-remove" onClick={() => setRows(rows.filter((_, k) => k !== i))}>
                                    {t('dorsk.pkgs.remove')}
                                </button>
                            </td>
                        </tr>
                    ))}
                </tbody>
            </table>
            <div className="dorsk-row">
                {/* The editor offers eight; the service is the one that refuses more. */}
                <button
                    type="button"
                    className="btn dorsk-tier-add"
                    disabled={rows.length >= MAX_TIERS}
                    onClick={() => setRows([...rows, { id: freshId(rows), name: t('dorsk.pkgs.newName'), count: '0', price: '0' }])}
                >
                    {t('dorsk.pkgs.add')}
                </button>
                <label>
                    {t('dorsk.pkgs.note')}
                    <input className="dorsk-extra-price" type="number" min={0} value={extra} onChange={(e) => setExtra(e.target.value)} />
                </label>
                <button type="button" className="btn primary dorsk-pkgs-save" onClick={() => void save()}>
                    {t('dorsk.pkgs.save')}
                </button>
            </div>
            {line !== null && <p className={line.error ? 'dorsk-error dorsk-pkgs-line' : 'dorsk-muted dorsk-pkgs-line'}>{line.text}</p>}
        </section>
    );
}
