// The menu of the list-like kinds: a row per value with its count; click includes, right-click
// excludes where the kind allows it.
import { useState, type ReactNode } from 'react';
import { useT } from '../../i18n';
import { FilterIcon } from '../icons';
import { CLIENT_MARKS } from '../../model/filter';
import type { KindMenuProps } from './props';
import {
    AI_DOTS,
    aiRows,
    cameraRows,
    clientRows,
    facetClick,
    facetSettings,
    folderRows,
    ratingRows,
    rowMark,
    shapeRows,
    shownLists,
    STARS,
    tagRows,
    typeRows,
    visibleRows,
    type FacetKind,
    type FacetRow,
} from './logic';
import { MenuRow } from './MenuRow';

type Translate = (key: string) => string;

function rowsFor(kind: FacetKind, p: KindMenuProps, t: Translate): FacetRow[] {
    switch (kind) {
        case 'tags':
            return tagRows(p.state, p.counts);
        case 'folder':
            return folderRows(p.state, p.vfolders ?? [], p.counts);
        case 'shape':
            return shapeRows(p.counts, t);
        case 'rating':
            return ratingRows(p.counts, t);
        case 'types':
            return typeRows(p.state, p.counts, t);
        case 'camera':
        case 'lens':
            return cameraRows(kind, p.state, p.counts);
        case 'client':
            return clientRows(p.counts, t);
        case 'ai':
            return aiRows(p.counts, t);
    }
}

// The label shown instead of the text, where a kind draws one.
function labelFor(kind: FacetKind, row: FacetRow): ReactNode {
    if (kind === 'rating' && row.key !== '0') {
        const n = Number(row.key);
        return (
            <span className="fb-stars" aria-label={row.text}>
                {Array.from({ length: STARS }, (_, i) => (
                    <span key={i} className={i < n ? 'fb-star on' : 'fb-star'}>
                        ★
                    </span>
                ))}
            </span>
        );
    }
    if (kind === 'client') {
        const mark = CLIENT_MARKS.find((m) => m.key === row.key);
        return (
            <>
                {mark && <FilterIcon name={mark.icon} size={12} />} {row.text}
            </>
        );
    }
    if (kind === 'ai' && row.key in AI_DOTS) {
        const dot = AI_DOTS[row.key];
        return (
            <>
                <span className={`fb-ai-dot${dot ? ` label-${dot}` : ''}`} data-dot={dot ?? undefined} /> {row.text}
            </>
        );
    }
    return row.text;
}

export function FacetMenu(props: KindMenuProps & { kind: FacetKind }) {
    const { kind, state, counts, patch } = props;
    const t = useT();
    const [search, setSearch] = useState('');
    const settings = facetSettings(kind);
    const lists = shownLists(kind, state, counts);
    const rows = visibleRows(rowsFor(kind, props, t), settings, lists, search);
    const click = (key: string, button: 'left' | 'right') => {
        const next = facetClick(kind, state, key, button, counts);
        if (next) patch(next);
    };
    const tip = (text: string) => (settings.exclusion ? `${text}\n${t('fb.clickTip')}` : text);

    return (
        <div className={`fb-menu fb-kind-menu fb-facet ${settings.wide ? 'fb-wide' : 'fb-narrow'}`} data-kind={kind} role="menu">
            {kind === 'tags' && (
                <div className="fb-header fb-rule">
                    <span>{t('fb.rule')}</span>
                    {([true, false] as const).map((anyTag) => (
                        <button
                            key={String(anyTag)}
                            type="button"
                            className={`fb-rule-button${state.tagsAny === anyTag ? ' current' : ''}`}
                            aria-pressed={state.tagsAny === anyTag}
                            onClick={() => patch({ tagsAny: anyTag })}
                        >
                            {t(anyTag ? 'fb.any' : 'fb.all')}
                        </button>
                    ))}
                </div>
            )}
            {kind === 'ai' && props.runAiHere && (
                <button
                    type="button"
                    className="fb-header fb-run-here"
                    onClick={() => {
                        props.close();
                        props.runAiHere?.();
                    }}
                >
                    {t('ai.runHere')}
                </button>
            )}
            {settings.searchable && (
                <input className="fb-search" autoFocus placeholder={t('ctx.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
            )}
            {rows.length === 0 && <div className="fb-empty">{t(counts ? 'fb.nothing' : 'fb.loading')}</div>}
            {rows.map((row) => {
                const mark = rowMark(lists, row.key);
                return (
                    <MenuRow
                        key={row.key}
                        mark={mark}
                        className="fb-facet-row"
                        data-key={row.key}
                        data-mark={mark ?? undefined}
                        title={tip(row.text)}
                        onClick={() => click(row.key, 'left')}
                        onContextMenu={(e) => {
                            e.preventDefault();
                            click(row.key, 'right');
                        }}
                        label={labelFor(kind, row)}
                        labelStyle={row.indent ? { paddingLeft: row.indent * 12 } : undefined}
                        count={row.count}
                    />
                );
            })}
        </div>
    );
}
