// The client-notes and AI-cull blocks of one item.
import { useState } from 'react';
import { api } from '../api/api';
import { useT } from '../i18n';
import { useDelayed } from './useDelayed';

interface ClientNotesAnswer {
    notes?: unknown;
    regions?: unknown;
}

interface Region {
    note?: string | null;
    author?: string | null;
}

// Only for items with client notes; a failed fetch or empty lists show nothing.
export function ClientNotes({ id, detailKey }: { id: number; detailKey: number }) {
    const t = useT();
    const got = useDelayed<ClientNotesAnswer | null>(
        `${id}:${detailKey}`,
        0,
        () => api.dorskItemNotes({ itemId: id }) as Promise<ClientNotesAnswer | null>,
    );
    const a = got?.value;
    const notes = Array.isArray(a?.notes) ? (a.notes as unknown[]).filter((n) => typeof n === 'string') : [];
    const regions = Array.isArray(a?.regions) ? (a!.regions as Region[]) : [];
    if (notes.length === 0 && regions.length === 0) return null;
    return (
        <section className="ins-section ins-client-notes">
            <h4>{t('dorsk.clientNotes')}</h4>
            {notes.map((n, i) => (
                <p key={`n${i}`} className="ins-client-note">
                    {n}
                </p>
            ))}
            {regions.map((r, i) => (
                <p key={`r${i}`} className="ins-client-region">
                    {i + 1}. {r.note && r.note.trim() !== '' ? r.note : t('dorsk.regionNoNote')}
                    {r.author ? ` · ${r.author}` : ''}
                </p>
            ))}
        </section>
    );
}

export interface AiFace {
    // The face box as fractions of the picture.
    box: { x: number; y: number; w: number; h: number };
    eye: 'open' | 'closed' | 'unsure';
}

export interface AiEntry {
    verdict: 'keep' | 'maybe' | 'reject';
    reasons: string[];
    score: number;
    focus: number;
    exposure: number;
    eyes: number | null;
    faces: AiFace[];
    decision?: 'keep' | 'reject' | null;
    groupSize?: number;
}

export const FACE_PX = 64;
export const FACE_ZOOM = 2.5;
export const FACE_SOURCE = 2560;

export function AiBlock({
    entry,
    id,
    mtimeMs,
    previewUrl,
}: {
    entry: AiEntry;
    id: number;
    mtimeMs: number;
    previewUrl: (id: number, size: number, v: unknown) => string;
}) {
    const t = useT();
    const [big, setBig] = useState<number | null>(null);
    const why = entry.reasons.map((r) => t(`ai.why.${r}`)).join(', ');
    const src = previewUrl(id, FACE_SOURCE, mtimeMs);
    return (
        <section className="ins-section ins-ai">
            <h4>{t('ai.tb')}</h4>
            {entry.decision && (
                <p className="ins-ai-dec">
                    {t('ai.dec.mine')}: {t(`ai.dec.${entry.decision}`)}
                </p>
            )}
            <p className="ins-ai-verdict">
                <b>{t(`ai.v.${entry.verdict}`)}</b>: {why}.
            </p>
            <dl className="ins-rows">
                <dt>{t('ai.ins.score')}</dt>
                <dd>{Math.round(entry.score)}</dd>
                <dt>{t('ai.ins.focus')}</dt>
                <dd>{entry.focus}</dd>
                <dt>{t('ai.ins.exposure')}</dt>
                <dd>{entry.exposure}</dd>
                <dt>{t('ai.ins.eyes')}</dt>
                <dd>{entry.eyes === null ? t('ai.ins.eyesNone') : entry.eyes}</dd>
            </dl>
            {entry.faces.length > 0 && (
                <div className="ins-faces">
                    <div>{t('ai.ins.faces')}</div>
                    {entry.faces.map((f, i) => {
                        const size = big === i ? FACE_PX * FACE_ZOOM : FACE_PX;
                        // Scale the preview so that the face box fills the crop.
                        const scaleX = size / Math.max(f.box.w, 1e-6);
                        const scaleY = size / Math.max(f.box.h, 1e-6);
                        return (
                            <figure
                                key={i}
                                className="ins-face"
                                title={t('ai.ins.faceTip')}
                                onClick={() => setBig(big === i ? null : i)}
                            >
                                <div
                                    className="ins-face-crop"
                                    style={{
                                        width: size,
                                        height: size,
                                        backgroundImage: `url("${src}")`,
                                        backgroundSize: `${scaleX}px ${scaleY}px`,
                                        backgroundPosition: `${-f.box.x * scaleX}px ${-f.box.y * scaleY}px`,
                                    }}
                                />
                                <figcaption>{t(`ai.eye.${f.eye}`)}</figcaption>
                            </figure>
                        );
                    })}
                </div>
            )}
        </section>
    );
}
