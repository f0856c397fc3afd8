// The client-notes and AI-cull blocks of one item.
import { useState } from 'react';
import { api } from '../api/api';
import type { FaceReport } from '../api/contract.gen';
import { formatCount } from '../common/format';
import type { CullShown } from '../features/cull';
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

export const FACE_PX = 64;
export const FACE_BIG_PX = 160;
export const FACE_SOURCE = 2560;

type T = ReturnType<typeof useT>;

// Why the AI judged as it did: the group's best first, then each reason, or a word on a shot
// without any.
export function aiWhy(e: CullShown, t: T): string {
    const parts: string[] = [];
    if (e.group !== null && e.rank === 0 && e.groupSize > 1) parts.push(t('ai.why.best', { n: formatCount(e.groupSize) }));
    const eyes = e.breakdown.eyeFaces;
    const tilt = e.breakdown.tilt;
    for (const r of e.r) {
        if (r === 'eyesClosed' && eyes && eyes.closed > 0) parts.push(t('ai.why.eyesN', { n: formatCount(eyes.closed), total: formatCount(eyes.judged) }));
        else if (r === 'tilted' && typeof tilt === 'number' && Number.isFinite(tilt)) parts.push(t('ai.why.tiltedN', { deg: Math.abs(tilt).toFixed(1) }));
        else parts.push(t(`ai.why.${r}`));
    }
    if (e.r.length === 0) parts.push(t(e.ai === 'keep' ? 'ai.why.fine' : 'ai.why.average'));
    return parts.join(', ');
}

// A breakdown value as a whole percentage of 0..1; none without a value.
export function percent(v: number | null | undefined): string | null {
    if (v === null || v === undefined || !Number.isFinite(v)) return null;
    return `${Math.round(Math.min(1, Math.max(0, v)) * 100)}%`;
}

export interface FaceCrop {
    left: number;
    top: number;
    side: number;
}

// The square around a face in preview pixels: 1.4 times the box's larger side, no larger than the
// picture, centred on the box and moved back inside the picture.
export function faceCrop(box: { x: number; y: number; w: number; h: number }, width: number, height: number): FaceCrop {
    const bw = box.w * width;
    const bh = box.h * height;
    const side = Math.min(1.4 * Math.max(bw, bh), width, height);
    const inside = (centre: number, limit: number) => Math.min(Math.max(centre - side / 2, 0), limit - side);
    return { left: inside(box.x * width + bw / 2, width), top: inside(box.y * height + bh / 2, height), side };
}

function Face({ face, src, size, big, onToggle }: { face: FaceReport; src: string; size: { w: number; h: number }; big: boolean; onToggle(): void }) {
    const t = useT();
    const px = big ? FACE_BIG_PX : FACE_PX;
    const crop = faceCrop(face.bbox, size.w, size.h);
    const scale = px / Math.max(crop.side, 1e-6);
    return (
        <figure className={big ? 'ins-face big' : 'ins-face'} title={t('ai.ins.faceTip')} onClick={onToggle}>
            <div
                className="ins-face-crop"
                data-crop={`${Math.round(crop.left)},${Math.round(crop.top)},${Math.round(crop.side)}`}
                style={{
                    width: px,
                    height: px,
                    backgroundImage: `url("${src}")`,
                    backgroundSize: `${size.w * scale}px ${size.h * scale}px`,
                    backgroundPosition: `${-crop.left * scale}px ${-crop.top * scale}px`,
                }}
            />
            <figcaption>{t(`ai.eye.${face.eyes}`)}</figcaption>
        </figure>
    );
}

// The crops wait for the preview's own size, which the reply does not carry.
function Faces({ faces, src }: { faces: readonly FaceReport[]; src: string }) {
    const t = useT();
    const [big, setBig] = useState<number | null>(null);
    const [size, setSize] = useState<{ src: string; w: number; h: number } | null>(null);
    const known = size !== null && size.src === src && size.w > 0 && size.h > 0 ? size : null;
    return (
        <div className="ins-faces">
            <div className="ins-faces-title">{t('ai.ins.faces', { n: formatCount(faces.length) })}</div>
            <img
                className="ins-face-source"
                src={src}
                alt=""
                hidden
                onLoad={(e) => setSize({ src, w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
            />
            {known &&
                faces.map((f, i) => <Face key={i} face={f} src={src} size={known} big={big === i} onToggle={() => setBig(big === i ? null : i)} />)}
        </div>
    );
}

export function AiBlock({
    cull,
    id,
    mtimeMs,
    previewUrl,
}: {
    cull: CullShown;
    id: number;
    mtimeMs: number;
    previewUrl: (id: number, size: number, v: unknown) => string;
}) {
    const t = useT();
    const row = (label: string, value: string | null, none = '–') => (
        <div className="ins-row">
            <dt>{t(label)}</dt>
            <dd>{value ?? none}</dd>
        </div>
    );
    return (
        <section className="ins-section ins-ai">
            <h4>{t('ai.tb')}</h4>
            {cull.decision && <p className="ins-ai-dec">{t('ai.dec.mine', { v: t(`ai.dec.${cull.decision}`) })}</p>}
            <p className="ins-ai-verdict">
                <b>{t(`ai.v.${cull.ai}`)}</b>: {aiWhy(cull, t)}.
            </p>
            <dl className="ins-rows">
                {row('ai.ins.score', cull.score === null ? null : String(Math.round(cull.score)))}
                {row('ai.ins.focus', percent(cull.breakdown.focus))}
                {row('ai.ins.exposure', percent(cull.breakdown.exposure))}
                {row('ai.ins.eyes', percent(cull.breakdown.eyes), t('ai.ins.eyesNone'))}
            </dl>
            {cull.faces.length > 0 && <Faces faces={cull.faces} src={previewUrl(id, FACE_SOURCE, mtimeMs)} />}
        </section>
    );
}
