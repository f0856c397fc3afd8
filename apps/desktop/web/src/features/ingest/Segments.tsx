// The shoot's segments: split by breaks between shots, each with a name the folder template can use.
import { useEffect, useState } from 'react';
import type { IngestAnalysis, SegmentDef } from '../../api/contract.gen';
import { useT } from '../../i18n';
import { GAP_MAX, GAP_MIN } from './setup';

interface Props {
    split: boolean;
    gapMin: number;
    analysis: IngestAnalysis | null;
    segments: SegmentDef[];
    onSplit: (on: boolean) => void;
    onGap: (text: string) => void;
    onResplit: () => void;
    onRename: (i: number, name: string) => void;
}

const two = (n: number) => String(n).padStart(2, '0');
const hm = (ms: number) => {
    const d = new Date(ms);
    return `${two(d.getHours())}:${two(d.getMinutes())}`;
};

export function Segments({ split, gapMin, analysis, segments, onSplit, onGap, onResplit, onRename }: Props) {
    const t = useT();
    const [gapText, setGapText] = useState(String(gapMin));
    useEffect(() => setGapText(String(gapMin)), [gapMin]);
    return (
        <div className="ig-section">
            <div className="ig-row">
                <label className="ig-row">
                    <input type="checkbox" checked={split} onChange={(e) => onSplit(e.target.checked)} />
                    {t('ig.splitBy')}
                </label>
                <input
                    className="ig-input ig-gap"
                    type="number"
                    min={GAP_MIN}
                    max={GAP_MAX}
                    value={gapText}
                    aria-label={t('ig.gapMin')}
                    onChange={(e) => setGapText(e.target.value)}
                    onBlur={() => gapText !== String(gapMin) && onGap(gapText)}
                    onKeyDown={(e) => e.key === 'Enter' && gapText !== String(gapMin) && onGap(gapText)}
                />
                <span>{t('ig.minutes')}</span>
            </div>
            {split && analysis ? (
                <>
                    {analysis.fromShow ? (
                        <div className="ig-hint">
                            {t('ig.segFromShow')}{' '}
                            <button className="ig-link" onClick={onResplit}>
                                {t('ig.resplit')}
                            </button>
                        </div>
                    ) : null}
                    {segments.length === 0 ? (
                        <div className="ig-hint">{t('ig.noSegments')}</div>
                    ) : (
                        <ol className="ig-segments">
                            {segments.map((s, i) => {
                                const a = analysis.segments[i];
                                return (
                                    <li key={i} className="ig-row">
                                        <span className="ig-segno">{two(i + 1)}</span>
                                        <input
                                            className="ig-input"
                                            value={s.name}
                                            aria-label={t('ig.segName')}
                                            onChange={(e) => onRename(i, e.target.value)}
                                        />
                                        {a ? (
                                            <span className="ig-hint">
                                                {`${hm(a.startMs)}–${hm(a.endMs)} · ${t('ig.nPhotos', { n: a.count })}`}
                                            </span>
                                        ) : null}
                                    </li>
                                );
                            })}
                        </ol>
                    )}
                </>
            ) : null}
        </div>
    );
}
