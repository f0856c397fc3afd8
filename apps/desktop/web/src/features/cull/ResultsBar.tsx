// The culling results bar above the gallery: the counts by verdict and fault, the chapters, the
// stacks and "Pick exactly N", an active pick or open stack in their own face, and the user's
// decisions for the selected photos.
import { useState } from 'react';
import { formatCount } from '../../common/format';
import type { FilterState } from '../../model/filter';
import { chapterSpan, oneDay, type Chapter } from './chapters';
import { FAULT_BUTTONS, VERDICT_BUTTONS, type ResultsCounts } from './counts';
import type { DecideChoice } from './decide';
import type { AiPick } from './pick';
import type { CullIndex, CullMode } from './resultsIndex';
import './results-bar.css';

type T = (key: string, values?: Record<string, unknown>) => string;

export interface ResultsBarProps {
    t: T;
    mode: CullMode;
    index: CullIndex;
    counts: ResultsCounts;
    filter: Pick<FilterState, 'aiInc' | 'aiExc'>;
    pickAiVerdict(v: string): void;
    pickAiReasons(keys: readonly string[]): void;
    clearFresh(): void;
    chapters: readonly Chapter[];
    chapter: Chapter | null;
    chooseChapter(scene: string | null): void;
    stackPref: boolean;
    setStackPref(on: boolean): void;
    openStack: { count: number } | null;
    closeStack(): void;
    pick: AiPick | null;
    pickN(n: number): void;
    clearPick(): void;
    selectedCount: number;
    decide(choice: DecideChoice): void;
}

const same = (list: readonly string[], values: readonly string[]) =>
    list.length === values.length && values.every((v) => list.includes(v));

export function ResultsBar(p: ResultsBarProps) {
    const { t } = p;
    let face;
    if (p.pick) face = <PickFace {...p} pick={p.pick} />;
    else if (p.openStack)
        face = (
            <>
                <span className="rb-title">{t('ai.stackOpen', { n: formatCount(p.openStack.count) })}</span>
                <button type="button" className="btn" onClick={p.closeStack}>
                    {t('ai.stackClose')}
                </button>
            </>
        );
    else face = <ResultsFace {...p} />;
    return (
        <div className="results-bar" data-region="cull-results" role="toolbar" aria-label={t('ai.tb')}>
            {face}
            {p.selectedCount > 0 && (
                <span className="rb-decide">
                    <span>{t('ai.dec.sel', { n: formatCount(p.selectedCount) })}</span>
                    <button type="button" className="btn rb-keep" onClick={() => p.decide('keep')}>
                        {t('ai.dec.keep')}
                    </button>
                    <button type="button" className="btn rb-reject" onClick={() => p.decide('reject')}>
                        {t('ai.dec.reject')}
                    </button>
                    <button type="button" className="btn" onClick={() => p.decide(null)}>
                        {t('ai.dec.clear')}
                    </button>
                </span>
            )}
        </div>
    );
}

function PickFace({ t, pick, clearPick }: ResultsBarProps & { pick: AiPick }) {
    return (
        <>
            <span className="rb-title">
                {t('ai.pickShown', { n: formatCount(pick.photos), scenes: formatCount(pick.scenes) })}
                {pick.ids.length > pick.photos && ` ${t('ai.pickFiles', { n: formatCount(pick.ids.length) })}`}
                {pick.photos < pick.asked && ` ${t('ai.pickShort', { n: formatCount(pick.asked) })}`}
            </span>
            <button type="button" className="btn" onClick={clearPick}>
                {t('ai.pickClear')}
            </button>
        </>
    );
}

// Files (photos with companions) with a decision, of the chapter's or all.
function decidedFiles(index: CullIndex, chapter: Chapter | null): { n: number; total: number } {
    let n = 0;
    let total = 0;
    for (const id of chapter ? chapter.ids : index.entries.keys()) {
        const e = index.entries.get(id);
        if (!e) continue;
        total++;
        if (e.decision !== null) n++;
    }
    return { n, total };
}

function ResultsFace(p: ResultsBarProps) {
    const { t, counts, filter } = p;
    const suggest = p.mode === 'suggest';
    const decided = suggest ? decidedFiles(p.index, p.chapter) : null;
    const onlyAi = filter.aiExc.length === 0;
    const show = (values: readonly string[], verdict: boolean) => {
        p.clearFresh();
        if (verdict) p.pickAiVerdict(values[0]);
        else p.pickAiReasons(values);
    };
    const button = (key: string, label: string, values: readonly string[], verdict: boolean) => {
        const active = onlyAi && same(filter.aiInc, values);
        return (
            <button
                key={key}
                type="button"
                className={`rb-value${active ? ' active' : ''}`}
                data-value={key}
                aria-pressed={active}
                title={t('ai.resTip', { v: label })}
                onClick={() => show(values, verdict)}
            >
                {verdict && <span className={`rb-dot v-${key}`} />}
                {label} <b>{formatCount(counts.values.get(key) ?? 0)}</b>
            </button>
        );
    };
    return (
        <>
            <span className="rb-title">{t(suggest ? 'ai.resSuggest' : 'ai.res')}</span>
            {decided && <span className="rb-done">{t('ai.dec.done', { n: formatCount(decided.n), total: formatCount(decided.total) })}</span>}
            {p.chapters.length > 1 && <ChapterChooser {...p} />}
            {VERDICT_BUTTONS.map((v) => button(v, t(suggest && v === 'maybe' ? 'ai.dec.undecided' : `ai.v.${v}`), [v], true))}
            {FAULT_BUTTONS.filter((f) => (counts.values.get(f.key) ?? 0) > 0 || (onlyAi && same(filter.aiInc, f.values))).map((f) =>
                button(f.key, t(f.label), f.values, false),
            )}
            {counts.groups > 0 && (
                <>
                    <button
                        type="button"
                        className={`rb-value${onlyAi && same(filter.aiInc, ['grouped']) ? ' active' : ''}`}
                        data-value="grouped"
                        onClick={() => show(['grouped'], false)}
                    >
                        {t('ai.groupsN', { n: formatCount(counts.groups) })}
                    </button>
                    <label className="rb-check">
                        <input type="checkbox" checked={p.stackPref} onChange={(e) => p.setStackPref(e.target.checked)} />
                        {t('ai.stack')}
                    </label>
                </>
            )}
            <PickForm t={t} pickN={p.pickN} />
        </>
    );
}

function ChapterChooser({ t, chapters, chapter, chooseChapter, index }: ResultsBarProps) {
    const sameDay = oneDay(chapters);
    return (
        <label className="rb-chapter">
            {t('ai.chapter')}
            <select value={chapter?.scene ?? ''} onChange={(e) => chooseChapter(e.target.value === '' ? null : e.target.value)}>
                <option value="">{t('ai.chapterAll', { n: formatCount(index.photos.length) })}</option>
                {chapters.map((c) => (
                    <option key={c.scene} value={c.scene}>
                        {[t('ai.chapterN', { n: c.n }), chapterSpan(c, sameDay, t), formatCount(c.count)].join(' · ')}
                    </option>
                ))}
            </select>
        </label>
    );
}

function PickForm({ t, pickN }: { t: T; pickN(n: number): void }) {
    const [text, setText] = useState('');
    const n = Number(text);
    return (
        <form
            className="rb-pick"
            title={t('ai.pickTip')}
            onSubmit={(e) => {
                e.preventDefault();
                if (n > 0) pickN(n);
            }}
        >
            <label>
                {t('ai.pick')}
                <input
                    type="text"
                    inputMode="numeric"
                    value={text}
                    size={4}
                    onChange={(e) => setText(e.target.value.replace(/\D/g, ''))}
                />
            </label>
            <button type="submit" className="btn" disabled={!(n > 0)}>
                {t('ai.pickGo')}
            </button>
        </form>
    );
}
