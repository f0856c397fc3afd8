// What an update brought in from the client's latest round: who sent it, what was picked and
// noted, the photos that no longer match, and the ratings where the studio and the client
// disagree (the studio's value was kept; the client's can be taken per row or for all).
import { useState } from 'react';
import { api } from '../../api/api';
import type { DorskApplyReport, DorskConflict, UpdateReply } from '../../api/contract.gen';
import { formatCount } from '../../common/format';
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { dorskErrorText, type Album } from './dorskRules';
import './dorsk.css';

export type MarkKind = 'regions' | 'notes';

// The round's package as the client page sent it: a name, or an object that carries one.
export function tierName(tier: unknown): string | null {
    if (typeof tier === 'string' && tier !== '') return tier;
    if (tier && typeof tier === 'object' && !Array.isArray(tier)) {
        const o = tier as Record<string, unknown>;
        for (const k of ['name', 'tierName', 'id', 'tierId']) if (typeof o[k] === 'string' && o[k] !== '') return o[k] as string;
    }
    return null;
}

interface Props {
    album: Album;
    result: unknown;
    showMarked(album: Album, mark: MarkKind): void;
    onClose(): void;
}

export function UpdateResultDialog({ album, result, showMarked, onClose }: Props) {
    const t = useT();
    const reply = (result && typeof result === 'object' ? result : {}) as Partial<UpdateReply>;
    const report = reply.report ?? null;
    const tier = tierName(reply.tier);
    return (
        <Modal title={t('dorsk.updateTitle', { album: album.title ?? '' })} onClose={onClose} width={560}>
            <div className="dorsk-update">
                {report === null ? <p className="dorsk-nothing">{t('dorsk.nothingNew')}</p> : <ReportView album={album} report={report} />}
                <p className="dorsk-live">
                    {t('dorsk.live', { picked: formatCount(reply.livePicked ?? 0), clients: formatCount(reply.liveClients ?? 0) })}
                    {tier !== null && ` · ${t('dorsk.tierPkg', { name: tier })}`}
                </p>
            </div>
            <div className="dorsk-buttons">
                {report !== null && report.regionPhotos > 0 && (
                    <button type="button" className="btn dorsk-show-regions" onClick={() => showMarked(album, 'regions')}>
                        {t('dorsk.showRegions')}
                    </button>
                )}
                {report !== null && report.notePhotos > 0 && (
                    <button type="button" className="btn dorsk-show-notes" onClick={() => showMarked(album, 'notes')}>
                        {t('dorsk.showNotes')}
                    </button>
                )}
                <button type="button" className="btn primary" onClick={onClose}>
                    {t('common.ok')}
                </button>
            </div>
        </Modal>
    );
}

export function ReportView({ album, report }: { album: Album; report: DorskApplyReport }) {
    const t = useT();
    const [conflicts, setConflicts] = useState<DorskConflict[]>(report.conflicts ?? []);
    const [error, setError] = useState<string | null>(null);
    const takeClient = async (itemIds: number[] | null) => {
        setError(null);
        try {
            const done = await api.dorskResolveConflicts({ albumId: album.id, itemIds });
            setConflicts((list) => list.filter((c) => !done.includes(c.itemId)));
        } catch (err) {
            setError(dorskErrorText(err, t));
        }
    };
    const ch = report.changed;
    // What changed besides ratings and notes, the client's withdrawals first; only what happened.
    const takenBack = (
        [
            ['dorsk.statPicksRemoved', ch.picksRemoved],
            ['dorsk.statTagsAdded', ch.tagsAdded],
            ['dorsk.statTagsRemoved', ch.tagsRemoved],
            ['dorsk.statNotesRemoved', ch.notesRemoved],
            ['dorsk.statRegionsRemoved', ch.regionsRemoved],
        ] as const
    )
        .filter(([, n]) => (n ?? 0) > 0)
        .map(([key, n]) => t(key, { n: formatCount(n ?? 0) }));
    return (
        <>
            <p className="dorsk-client">{t('dorsk.client', { name: report.client ?? t('dorsk.newSomeone') })}</p>
            <p className="dorsk-stat-picked">
                {t('dorsk.statPicked', { n: formatCount(report.pickedCount) })}
                {report.extraCount > 0 && ` · ${t('dorsk.extra', { n: formatCount(report.extraCount), amount: formatCount(report.extraAmount), currency: report.currency })}`}
            </p>
            <p>{t('dorsk.statRatings', { n: formatCount(ch.ratings) })}</p>
            {/* Only the notes this round brought; the ones it took back are counted as removed. */}
            {(ch.notesAdded ?? 0) > 0 && <p className="dorsk-stat-notes">{t('dorsk.statNotes', { n: formatCount(ch.notesAdded ?? 0) })}</p>}
            {takenBack.length > 0 && <p className="dorsk-stat-changes">{takenBack.join(' · ')}</p>}
            <p>{t('dorsk.statDetail', { notes: formatCount(report.notePhotos), regions: formatCount(report.regionPhotos) })}</p>
            {(report.tagsNotApplied ?? 0) > 0 && (
                <p className="dorsk-stat-tags-not-applied">{t('dorsk.statTagsNotApplied', { n: formatCount(report.tagsNotApplied ?? 0) })}</p>
            )}
            {report.generalNote !== '' && (
                <blockquote className="dorsk-general">
                    <strong>{t('dorsk.generalNote')}</strong> {report.generalNote}
                </blockquote>
            )}
            {report.unmatched.length > 0 && (
                <>
                    <h3>{t('dorsk.unmatched', { n: formatCount(report.unmatched.length) })}</h3>
                    <ul className="dorsk-list">
                        {report.unmatched.map((u) => (
                            <li key={u.photoId}>{u.fileName}</li>
                        ))}
                    </ul>
                </>
            )}
            {report.hashChanged.length > 0 && (
                <>
                    <h3>{t('dorsk.hashChanged', { n: formatCount(report.hashChanged.length) })}</h3>
                    <ul className="dorsk-list">
                        {report.hashChanged.map((h) => (
                            <li key={h.photoId}>{h.fileName}</li>
                        ))}
                    </ul>
                </>
            )}
            {conflicts.length > 0 && (
                <>
                    <h3>{t('dorsk.conflicts', { n: formatCount(conflicts.length) })}</h3>
                    <p className="dorsk-muted">{t('dorsk.conflictsHint')}</p>
                    <table className="dorsk-table dorsk-conflicts">
                        <tbody>
                            {conflicts.map((c) => (
                                <tr key={`${c.itemId}:${c.field}`}>
                                    <td>{c.fileName}</td>
                                    <td>{t('dorsk.conflictStars', { studio: c.studio, client: c.client })}</td>
                                    <td>
                                        <button type="button" className="btn" onClick={() => void takeClient([c.itemId])}>
                                            {t('dorsk.useClient')}
                                        </button>
                                    </td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                    <button type="button" className="btn dorsk-use-all" onClick={() => void takeClient(null)}>
                        {t('dorsk.useClientAll')}
                    </button>
                </>
            )}
            {error !== null && <p className="dorsk-error">{error}</p>}
        </>
    );
}
