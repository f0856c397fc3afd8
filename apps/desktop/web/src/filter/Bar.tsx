// The filter bar under the toolbar: a control per pinned, active or open kind, the add-filter
// menu, saved filters, the lock and clear-all. It only shows and edits the main window's filter;
// the open menu is its own and goes when the bar closes.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { fold } from '../common/fold';
import { useFitInWindow } from '../common/placement';
import { countsKey } from '../model/query';
import { useT } from '../i18n';
import { platformHint } from '../shortcuts/registry';
import { FilterIcon } from './icons';
import { renderKindMenu, type RenderKindMenu } from './KindMenu';
import type { MenuContext } from './menus/props';
import {
    activeKinds as activeKindsOf,
    conditionCount,
    FILTER_KINDS,
    isFilterKind,
    overlayState,
    type FilterKind,
    type ItemQuery,
} from '../model/filter';
import { readSavedFilters, withoutSaved, withSaved, writeSavedFilters, type SavedFilter } from './saved';
import { useCounts, type CountSource, type Counts } from './useCounts';
import type { FilterOps, MenuTarget } from './useFilter';
import './filter-bar.css';

type OpenMenu = MenuTarget | 'saved' | null;

// Without an AI index there is nothing to count: the AI menu has no count rows, not a wait.
const NO_COUNTS: Counts = new Map();

export interface BarProps {
    filter: Pick<FilterOps, 'state' | 'patch' | 'replace' | 'clear' | 'clearKind' | 'locked' | 'setLocked' | 'menuRequest' | 'aiIndex'>;
    // Tells the filter that its menu request was taken, so that it does not open again later.
    onRequestTaken(): void;
    pinned: readonly string[];
    setPinned(pinned: string[]): void;
    query: ItemQuery | null;
    source: CountSource;
    hideKinds: readonly string[];
    // Whether an AI index can be had at all; without one the AI menu gets no counts.
    aiAvailable?: boolean;
    // The AI counts stay within these ids (the chosen chapter of the culling results).
    sceneIds?: readonly number[] | null;
    renderMenu?: RenderKindMenu;
    menuContext?: MenuContext;
}

export function Bar({ filter, onRequestTaken, pinned, setPinned, query, source, hideKinds, aiAvailable = false, sceneIds = null, renderMenu: renderOwn = renderKindMenu, menuContext }: BarProps) {
    const t = useT();
    const renderMenu: RenderKindMenu = (props) => renderOwn({ ...menuContext, ...props });
    const { state } = filter;
    const [open, setOpen] = useState<OpenMenu>(null);
    const [saved, setSaved] = useState<SavedFilter[]>(() => readSavedFilters());
    const anchors = useRef(new Map<string, HTMLElement | null>());

    // A kind opened from elsewhere (a shortcut, another view).
    const request = filter.menuRequest;
    useEffect(() => {
        if (!request) return;
        setOpen(request.menu);
        onRequestTaken();
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [request?.seq]);

    // A press outside the open menu's anchor, or Escape, closes it.
    useEffect(() => {
        if (open === null) return;
        const onDown = (e: MouseEvent) => {
            const anchor = anchors.current.get(open);
            if (!anchor || !anchor.contains(e.target as Node)) setOpen(null);
        };
        const onKey = (e: KeyboardEvent) => {
            if (e.key === 'Escape') {
                e.stopPropagation();
                setOpen(null);
            }
        };
        document.addEventListener('mousedown', onDown, true);
        document.addEventListener('keydown', onKey, true);
        return () => {
            document.removeEventListener('mousedown', onDown, true);
            document.removeEventListener('keydown', onKey, true);
        };
    }, [open]);

    const queryKey = useMemo(() => countsKey(query), [query]);
    const openKind = open !== null && isFilterKind(open) ? open : null;
    const counts = useCounts({ query, queryKey, open: openKind, source, hideKinds, aiIndex: filter.aiIndex, aiAvailable, sceneIds });
    const countsOf = (kind: FilterKind) => (kind === 'ai' && !aiAvailable ? NO_COUNTS : counts[kind]);

    const active = activeKindsOf(state);
    const conditions = conditionCount(state);
    const shown = FILTER_KINDS.filter((k) => pinned.includes(k.key) || active.includes(k.key) || open === k.key);
    const toggle = (menu: OpenMenu) => setOpen((o) => (o === menu ? null : menu));
    const anchor = (key: string) => (el: HTMLElement | null) => void anchors.current.set(key, el);
    // The open menu, whichever kind it is, stays inside the window.
    useFitInWindow(() => (open ? anchors.current.get(open)?.querySelector<HTMLElement>(':scope > .fb-menu') : null), [open]);

    const saveThis = () => {
        const next = withSaved(saved, state, (n) => t('fb.defaultName', { n }));
        writeSavedFilters(next);
        setSaved(next);
    };
    const removeSaved = (at: number) => {
        const next = withoutSaved(saved, at);
        writeSavedFilters(next);
        setSaved(next);
    };

    return (
        <div className="filter-bar" data-region="filter-bar" data-conditions={conditions} data-counts-key={queryKey}>
            {shown.map((k) => {
                const isActive = active.includes(k.key);
                const isOpen = open === k.key;
                const label = t(k.labelKey);
                const rightClears = isActive && k.key !== 'types';
                return (
                    <div key={k.key} className="fb-anchor" ref={anchor(k.key)}>
                        <div className={`fb-control${isActive ? ' active' : ''}${isOpen ? ' open' : ''}`} data-kind={k.key}>
                            <button
                                type="button"
                                className="fb-control-main"
                                title={rightClears ? label + t('fb.clearRight') : label}
                                aria-expanded={isOpen}
                                onClick={() => toggle(k.key)}
                                onContextMenu={(e) => {
                                    e.preventDefault();
                                    if (rightClears) filter.clearKind(k.key);
                                }}
                            >
                                {k.key === 'color' ? <ColorMark colors={state.colors.map((c) => c.rgb)} /> : <FilterIcon name={k.icon} filled={isActive || isOpen} />}
                                <span className="fb-label">{label}</span>
                            </button>
                            {isActive && (
                                <button type="button" className="fb-clear" title={t('fb.clear')} onClick={() => filter.clearKind(k.key)}>
                                    <FilterIcon name="XIcon" size={10} />
                                </button>
                            )}
                        </div>
                        {isOpen && renderMenu({ kind: k.key, state, patch: filter.patch, counts: countsOf(k.key), close: () => setOpen(null) })}
                    </div>
                );
            })}
            <div className="fb-anchor" ref={anchor('add')}>
                <button type="button" className="fb-button fb-add" title={t('fb.addFilter')} onClick={() => toggle('add')}>
                    <FilterIcon name="PlusIcon" />
                </button>
                {open === 'add' && <AddFilterMenu pinned={pinned} setPinned={setPinned} onPick={(k) => setOpen(k)} />}
            </div>
            {conditions > 0 && <span className="fb-separator" />}
            {(conditions > 0 || saved.length > 0 || open === 'saved') && (
                <div className="fb-anchor" ref={anchor('saved')}>
                    <button type="button" className="fb-button fb-saved" title={t('fb.saved')} onClick={() => toggle('saved')}>
                        <FilterIcon name="FloppyDiskIcon" />
                    </button>
                    {open === 'saved' && (
                        <Menu className="fb-saved-menu">
                            {conditions > 0 && (
                                <button type="button" className="fb-row fb-save-this" onClick={saveThis}>
                                    {t('fb.saveThis')}
                                </button>
                            )}
                            {saved.map((s, i) => (
                                <div key={i} className="fb-row fb-saved-row">
                                    <button
                                        type="button"
                                        className="fb-row-label"
                                        onClick={() => {
                                            filter.replace(overlayState(s.state));
                                            setOpen(null);
                                        }}
                                    >
                                        {s.name}
                                    </button>
                                    <button type="button" className="fb-remove" title={t('fb.remove')} onClick={() => removeSaved(i)}>
                                        <FilterIcon name="XIcon" size={10} />
                                    </button>
                                </div>
                            ))}
                            {conditions === 0 && saved.length === 0 && <div className="fb-empty">{t('fb.nothing')}</div>}
                        </Menu>
                    )}
                </div>
            )}
            {conditions > 0 && (
                <>
                    <button
                        type="button"
                        className={`fb-button fb-lock${filter.locked ? ' locked' : ''}`}
                        title={t('fb.lock')}
                        aria-pressed={filter.locked}
                        onClick={() => filter.setLocked(!filter.locked)}
                    >
                        <FilterIcon name={filter.locked ? 'LockIcon' : 'LockOpenIcon'} />
                    </button>
                    <button
                        type="button"
                        className="fb-button fb-clear-all"
                        title={platformHint(t('fb.clearAll'))}
                        onClick={() => {
                            setOpen(null);
                            filter.clear();
                        }}
                    >
                        <FilterIcon name="FunnelXIcon" />
                    </button>
                </>
            )}
        </div>
    );
}

function Menu({ className, children }: { className: string; children: ReactNode }) {
    return (
        <div className={`fb-menu fb-narrow ${className}`} role="menu">
            {children}
        </div>
    );
}

function AddFilterMenu({ pinned, setPinned, onPick }: { pinned: readonly string[]; setPinned(p: string[]): void; onPick(k: FilterKind): void }) {
    const t = useT();
    const [text, setText] = useState('');
    const needle = fold(text.trim());
    const rows = FILTER_KINDS.filter((k) => fold(t(k.labelKey)).includes(needle));
    return (
        <Menu className="fb-add-menu">
            <input className="fb-search" autoFocus placeholder={t('ctx.search')} value={text} onChange={(e) => setText(e.target.value)} />
            {rows.map((k) => {
                const on = pinned.includes(k.key);
                return (
                    <div key={k.key} className="fb-row" data-kind={k.key}>
                        <button type="button" className="fb-row-label" onClick={() => onPick(k.key)}>
                            {t(k.labelKey)}
                        </button>
                        <button
                            type="button"
                            role="switch"
                            aria-checked={on}
                            className={`fb-pin${on ? ' on' : ''}`}
                            title={t(on ? 'fb.unpin' : 'fb.pin')}
                            onClick={() => setPinned(on ? pinned.filter((p) => p !== k.key) : [...pinned, k.key])}
                        />
                    </div>
                );
            })}
        </Menu>
    );
}

// Up to three dots of the chosen colours, or a rainbow ring while none is chosen.
function ColorMark({ colors }: { colors: readonly (readonly number[])[] }) {
    if (colors.length === 0) return <span className="fb-rainbow" aria-hidden="true" />;
    return (
        <span className="fb-dots" aria-hidden="true">
            {colors.slice(0, 3).map((c, i) => (
                <span key={i} className="fb-dot" style={{ background: `rgb(${c[0]}, ${c[1]}, ${c[2]})` }} />
            ))}
        </span>
    );
}
