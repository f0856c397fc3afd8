// The bar along the top of the content column: history, title, thumbnail size, the plug-in and
// actions panels, the layout menu, the filter switch and the search with its scope. It is also
// the window's drag area where nothing else takes the press.
import { useEffect, useLayoutEffect, useRef, useState, type Dispatch, type MouseEvent, type ReactNode, type RefObject, type SetStateAction } from 'react';
import { useT } from '../i18n';
import type { Preferences } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import { platformHint } from '../shortcuts/registry';
import { startWindowDrag } from '../platform/itemActions';
import type { SearchField } from '../model/navigation';
import { isPluginUsable, PluginTile } from '../features/plugins';
import { Icon } from './Icon';
import type { PluginController } from './pluginController';
import { PluginPanel } from './PluginPanel';
import { LayoutMenu, ScopeMenu, TagSortMenu } from './menus';
import './toolbar.css';

export const ZOOM_MIN = 75;
export const ZOOM_MAX = 900;

export interface DorskUpdateEntry {
    busy: boolean;
    pending: boolean;
    action(): void;
}

export interface ToolbarProps {
    title: string;
    canBack: boolean;
    canForward: boolean;
    back(): void;
    forward(): void;
    settings: Preferences;
    update: Update;
    zoom: number;
    setZoom(size: number): void;
    zoomStep(step: 1 | -1): void;
    filterBadge: number;
    subfolder: { on: boolean; toggle(): void } | null;
    layoutSignal: number;
    tagsMode: boolean;
    pageMode: boolean;
    plugins: PluginController;
    pluginPanelOpen: boolean;
    setPluginPanelOpen(open: boolean): void;
    actionsPanelOpen: boolean;
    setActionsPanelOpen(open: boolean): void;
    actionsPanel: ReactNode;
    dorskUpdate: DorskUpdateEntry | null;
    aiButton: ReactNode;
    search: string;
    setSearch(text: string): void;
    clearSearch(): void;
    searchScope: readonly SearchField[];
    setSearchScope(fields: SearchField[]): void;
    searchRef: RefObject<HTMLInputElement | null>;
    refresh(): void;
    // The AI-cull hint is due (the AI button shows it once it exists).
    aiHint?: boolean;
}

// The share of the slider's track left of the thumb.
export function zoomFill(zoom: number): number {
    return Math.max(0, Math.min(1, (zoom - ZOOM_MIN) / (ZOOM_MAX - ZOOM_MIN)));
}

const PLUGIN_ICON = 'M6 2h4v3h3v4h-3v5H6V9H3V5h3z';
const ACTIONS_ICON = 'M9 1 3 9h4l-1 6 6-8H8z';
const LAYOUT_ICON = 'M2 2h12v12H2zM2 6h12M6 6v8';
const MORE_ICON = 'M3 7.2a.8.8 0 1 0 0 1.6.8.8 0 0 0 0-1.6zm5 0a.8.8 0 1 0 0 1.6.8.8 0 0 0 0-1.6zm5 0a.8.8 0 1 0 0 1.6.8.8 0 0 0 0-1.6z';

const NOT_DRAGGED = 'button, input, select, textarea, a, .tb-right, .popover';

// Below this width the bar's panel buttons (pinned plug-ins, plug-ins, actions, layout) move into
// its More menu, so that title, size slider and the rest never draw over each other.
export const OVERFLOW_BELOW = 760;

// The bar's own width, followed as the window and the side panels change it.
function useWidth(ref: RefObject<HTMLDivElement | null>): number {
    const [width, setWidth] = useState(Number.POSITIVE_INFINITY);
    useLayoutEffect(() => {
        const el = ref.current;
        if (!el) return;
        const measure = () => setWidth(el.clientWidth || Number.POSITIVE_INFINITY);
        measure();
        if (typeof ResizeObserver === 'undefined') return;
        const ro = new ResizeObserver(measure);
        ro.observe(el);
        return () => ro.disconnect();
    }, [ref]);
    return width;
}

export function Toolbar(p: ToolbarProps) {
    const t = useT();
    const [layoutOpen, setLayoutOpen] = useState(false);
    const [scopeOpen, setScopeOpen] = useState(false);
    const [tagSortOpen, setTagSortOpen] = useState(false);
    const [moreOpen, setMoreOpen] = useState(false);
    const seenSignal = useRef(p.layoutSignal);
    const bar = useRef<HTMLDivElement>(null);
    const compact = useWidth(bar) < OVERFLOW_BELOW;

    useEffect(() => {
        if (p.layoutSignal > seenSignal.current) setLayoutOpen(true);
        seenSignal.current = p.layoutSignal;
    }, [p.layoutSignal]);

    const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
        if (e.button !== 0 || (e.target as Element).closest?.(NOT_DRAGGED)) return;
        startWindowDrag();
    };

    const tags = p.tagsMode;
    const allTags = tags && !p.pageMode;
    const pinned = p.plugins.plugins.filter((x) => x.pinned && isPluginUsable(x));

    return (
        <div
            ref={bar}
            className={compact ? 'toolbar compact' : 'toolbar'}
            data-region="toolbar"
            data-layout-signal={p.layoutSignal}
            data-ai-hint={p.aiHint || undefined}
            onMouseDown={onMouseDown}
        >
            <div className="tb-left">
                <button type="button" className="tb-btn tb-back" title={t('toolbar.back')} aria-label={t('toolbar.back')} disabled={!p.canBack} onClick={p.back}>
                    <Icon d="M10 3 5 8l5 5" />
                </button>
                <button
                    type="button"
                    className="tb-btn tb-forward"
                    title={t('toolbar.forward')}
                    aria-label={t('toolbar.forward')}
                    disabled={!p.canForward}
                    onClick={p.forward}
                >
                    <Icon d="m6 3 5 5-5 5" />
                </button>
                <div className="tb-title">{p.title}</div>
            </div>
            {!tags && (
                <div className="tb-center">
                    <button type="button" className="tb-btn tb-smaller" title={t('toolbar.smaller')} aria-label={t('toolbar.smaller')} onClick={() => p.zoomStep(-1)}>
                        <Icon d="M4 8h8" />
                    </button>
                    <input
                        type="range"
                        className="tb-zoom"
                        min={ZOOM_MIN}
                        max={ZOOM_MAX}
                        step={5}
                        value={p.zoom}
                        title={platformHint(t('toolbar.zoomTip'))}
                        aria-label={platformHint(t('toolbar.zoomTip'))}
                        style={{ ['--fill' as string]: `${zoomFill(p.zoom) * 100}%` }}
                        onChange={(e) => p.setZoom(Number(e.target.value))}
                    />
                    <button type="button" className="tb-btn tb-larger" title={t('toolbar.larger')} aria-label={t('toolbar.larger')} onClick={() => p.zoomStep(1)}>
                        <Icon d="M4 8h8M8 4v8" />
                    </button>
                </div>
            )}
            <div className="tb-right">
                {!tags && p.aiButton}
                {!tags && p.dorskUpdate && (
                    <button
                        type="button"
                        className={`tb-text-btn tb-dorsk${p.dorskUpdate.pending && !p.dorskUpdate.busy ? ' has-news' : ''}`}
                        disabled={p.dorskUpdate.busy}
                        title={t(p.dorskUpdate.pending ? 'dorsk.newBadge' : 'dorsk.updateHint')}
                        onClick={p.dorskUpdate.action}
                    >
                        {t('dorsk.update')}
                    </button>
                )}
                {allTags && <TagsViewTools t={t} p={p} sortOpen={tagSortOpen} setSortOpen={setTagSortOpen} />}
                {!tags && !compact && <PanelButtons t={t} p={p} pinned={pinned} layoutOpen={layoutOpen} setLayoutOpen={setLayoutOpen} />}
                {!tags && compact && (
                    <MoreMenu
                        t={t}
                        p={p}
                        pinned={pinned}
                        open={moreOpen}
                        setOpen={setMoreOpen}
                        layoutOpen={layoutOpen}
                        setLayoutOpen={setLayoutOpen}
                    />
                )}
                {!tags && (
                    <button
                        type="button"
                        className={`tb-btn tb-filter-btn${p.settings.filterOpen ? ' active' : ''}`}
                        title={platformHint(t('toolbar.filter'))}
                        aria-label={platformHint(t('toolbar.filter'))}
                        onClick={() => p.update((c) => ({ filterOpen: !c.filterOpen }))}
                    >
                        <Icon d="M2 3h12l-5 6v4l-2 1V9z" />
                        {p.filterBadge > 0 && <span className="tb-badge">{p.filterBadge}</span>}
                    </button>
                )}
                <SearchBox t={t} p={p} scopeOpen={scopeOpen} setScopeOpen={setScopeOpen} />
            </div>
        </div>
    );
}

interface ToolProps {
    t: ReturnType<typeof useT>;
    p: ToolbarProps;
}

interface PanelProps extends ToolProps {
    pinned: ToolbarProps['plugins']['plugins'];
    layoutOpen: boolean;
    setLayoutOpen: Dispatch<SetStateAction<boolean>>;
}

// The panels' popovers, under whichever button opened them.
function OpenPanels({ p, layoutOpen, setLayoutOpen }: PanelProps) {
    return (
        <>
            {p.pluginPanelOpen && <PluginPanel controller={p.plugins} close={() => p.setPluginPanelOpen(false)} />}
            {p.actionsPanelOpen && p.actionsPanel}
            {layoutOpen && (
                <LayoutMenu settings={p.settings} update={p.update} subfolder={p.subfolder} refresh={p.refresh} close={() => setLayoutOpen(false)} />
            )}
        </>
    );
}

// The pinned plug-ins and the plug-in, actions and layout buttons, each with its panel.
function PanelButtons({ t, p, pinned, layoutOpen, setLayoutOpen }: PanelProps) {
    return (
        <>
            {pinned.map((x) => (
                <button key={x.manifest.id} type="button" className="tb-btn tb-pinned" title={x.manifest.name} onClick={() => p.plugins.run(x)}>
                    <PluginTile listing={x} size={16} />
                </button>
            ))}
            <div className="tb-anchor">
                <button
                    type="button"
                    className={`tb-btn tb-plugin-btn${p.pluginPanelOpen ? ' active' : ''}`}
                    title={t('toolbar.plugin')}
                    aria-label={t('toolbar.plugin')}
                    onClick={() => p.setPluginPanelOpen(!p.pluginPanelOpen)}
                >
                    <Icon d={PLUGIN_ICON} filled={p.pluginPanelOpen} />
                </button>
                {p.pluginPanelOpen && <PluginPanel controller={p.plugins} close={() => p.setPluginPanelOpen(false)} />}
            </div>
            <div className="tb-anchor">
                <button
                    type="button"
                    className={`tb-btn tb-actions-btn${p.actionsPanelOpen ? ' active' : ''}`}
                    title={t('toolbar.actionsTip')}
                    aria-label={t('toolbar.actionsTip')}
                    onClick={() => p.setActionsPanelOpen(!p.actionsPanelOpen)}
                >
                    <Icon d={ACTIONS_ICON} />
                </button>
                {p.actionsPanelOpen && p.actionsPanel}
            </div>
            <div className="tb-anchor">
                <button
                    type="button"
                    className={`tb-btn tb-layout-btn${layoutOpen ? ' active' : ''}`}
                    title={t('toolbar.layout')}
                    aria-label={t('toolbar.layout')}
                    onClick={() => setLayoutOpen((o) => !o)}
                >
                    <Icon d={LAYOUT_ICON} />
                </button>
                {layoutOpen && (
                    <LayoutMenu settings={p.settings} update={p.update} subfolder={p.subfolder} refresh={p.refresh} close={() => setLayoutOpen(false)} />
                )}
            </div>
        </>
    );
}

// The same buttons in a narrow bar: one More button whose menu lists them; each panel then opens
// under it.
function MoreMenu(props: PanelProps & { open: boolean; setOpen: Dispatch<SetStateAction<boolean>> }) {
    const { t, p, pinned, open, setOpen, layoutOpen, setLayoutOpen } = props;
    const anyPanel = p.pluginPanelOpen || p.actionsPanelOpen || layoutOpen;
    const anchor = useRef<HTMLDivElement>(null);
    useEffect(() => {
        if (!open) return;
        const onDown = (e: globalThis.MouseEvent) => {
            if (!anchor.current?.contains(e.target as Node)) setOpen(false);
        };
        document.addEventListener('mousedown', onDown, true);
        return () => document.removeEventListener('mousedown', onDown, true);
    }, [open, setOpen]);
    const pick = (fn: () => void) => () => {
        setOpen(false);
        fn();
    };
    const row = (cls: string, icon: string, label: string, fn: () => void) => (
        <button type="button" role="menuitem" className={`pm-row ${cls}`} onClick={pick(fn)}>
            <Icon d={icon} />
            {label}
        </button>
    );
    return (
        <div className="tb-anchor" ref={anchor}>
            <button
                type="button"
                className={`tb-btn tb-more-btn${open || anyPanel ? ' active' : ''}`}
                title={t('toolbar.more')}
                aria-label={t('toolbar.more')}
                aria-haspopup="menu"
                aria-expanded={open}
                onClick={() => setOpen((o) => !o)}
            >
                <Icon d={MORE_ICON} filled />
            </button>
            {open && (
                <div className="popover tb-more" role="menu">
                    {pinned.map((x) => (
                        <button key={x.manifest.id} type="button" role="menuitem" className="pm-row tb-pinned" onClick={pick(() => p.plugins.run(x))}>
                            <PluginTile listing={x} size={16} />
                            {x.manifest.name}
                        </button>
                    ))}
                    {row('tb-plugin-btn', PLUGIN_ICON, t('toolbar.plugin'), () => p.setPluginPanelOpen(true))}
                    {row('tb-actions-btn', ACTIONS_ICON, t('toolbar.actionsTip'), () => p.setActionsPanelOpen(true))}
                    {row('tb-layout-btn', LAYOUT_ICON, t('toolbar.layout'), () => setLayoutOpen(true))}
                </div>
            )}
            <OpenPanels {...props} />
        </div>
    );
}

// The All Tags page's tools: grid or list, and the sort menu.
function TagsViewTools({ t, p, sortOpen, setSortOpen }: ToolProps & { sortOpen: boolean; setSortOpen: Dispatch<SetStateAction<boolean>> }) {
    return (
        <>
            <button
                type="button"
                className={`tb-btn tb-tags-grid${p.settings.tagsView === 'grid' ? ' active' : ''}`}
                title={t('toolbar.grid')}
                aria-label={t('toolbar.grid')}
                onClick={() => p.update({ tagsView: 'grid' })}
            >
                <Icon d="M2 2h5v5H2zM9 2h5v5H9zM2 9h5v5H2zM9 9h5v5H9z" />
            </button>
            <button
                type="button"
                className={`tb-btn tb-tags-list${p.settings.tagsView === 'list' ? ' active' : ''}`}
                title={t('toolbar.list')}
                aria-label={t('toolbar.list')}
                onClick={() => p.update({ tagsView: 'list' })}
            >
                <Icon d="M2 3h12M2 8h12M2 13h12" />
            </button>
            <div className="tb-anchor">
                <button
                    type="button"
                    className="tb-btn tb-tagsort-btn"
                    title={t('toolbar.sortTags')}
                    aria-label={t('toolbar.sortTags')}
                    onClick={() => setSortOpen((o) => !o)}
                >
                    <Icon d="M4 2v12M1 11l3 3 3-3M9 4h6M9 8h4M9 12h2" />
                </button>
                {sortOpen && (
                    <TagSortMenu value={p.settings.tagSort} pick={(v) => p.update({ tagSort: v })} close={() => setSortOpen(false)} />
                )}
            </div>
        </>
    );
}

// The search field with its scope menu; Escape clears the search and gives up the focus.
function SearchBox({ t, p, scopeOpen, setScopeOpen }: ToolProps & { scopeOpen: boolean; setScopeOpen: Dispatch<SetStateAction<boolean>> }) {
    return (
    <div className="tb-search">
        <div className="tb-anchor">
            <button
                type="button"
                className="tb-btn tb-scope-btn"
                title={t('toolbar.searchScope')}
                aria-label={t('toolbar.searchScope')}
                onClick={() => setScopeOpen((o) => !o)}
            >
                <Icon d="M7 2a5 5 0 1 0 0 10A5 5 0 0 0 7 2zm4 9 4 4" />
            </button>
            {scopeOpen && <ScopeMenu fields={p.searchScope} change={p.setSearchScope} close={() => setScopeOpen(false)} />}
        </div>
        <input
            ref={p.searchRef}
            className="field tb-search-field"
            type="text"
            spellCheck={false}
            placeholder={t('toolbar.search')}
            value={p.search}
            onChange={(e) => p.setSearch(e.target.value)}
            onKeyDown={(e) => {
                if (e.key !== 'Escape') return;
                e.preventDefault();
                e.stopPropagation();
                p.clearSearch();
                e.currentTarget.blur();
            }}
        />
    </div>
    );
}
