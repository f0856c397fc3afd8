// The context menu every view shares: entries with hints, check marks and submenus, separators,
// a row of label-colour swatches, and an optional search field. It stays inside the window (taller
// than the window, it scrolls, and a fade with an arrow at the clipped edge says so) and closes on
// anything that leaves it (a press outside, Escape, blur, resize, a wheel outside it).
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { fold } from '../common/fold';
import { placedStyle, placeMenu } from '../common/placement';
import { useT } from '../i18n';
import './shortcuts.css';

export const LABEL_COLORS = ['red', 'orange', 'yellow', 'green', 'aqua', 'blue', 'purple', 'pink'] as const;
export type LabelColor = (typeof LABEL_COLORS)[number];

export interface MenuItem {
    label: string;
    // A fixed hint text (pass it through `platformHint`).
    shortcut?: string;
    checked?: boolean;
    disabled?: boolean;
    // Tooltip.
    title?: string;
    items?: MenuEntry[];
    onClick?: () => void;
}
export interface MenuSeparator {
    sep: true;
}
export interface MenuSwatches {
    swatches: true;
    value: string | null;
    onPick: (color: LabelColor) => void;
}
export type MenuEntry = MenuItem | MenuSeparator | MenuSwatches;

export interface ContextMenuProps {
    x: number;
    y: number;
    items: MenuEntry[];
    searchable?: boolean;
    onClose: () => void;
}

const isSep = (e: MenuEntry): e is MenuSeparator => 'sep' in e;
const isSwatches = (e: MenuEntry): e is MenuSwatches => 'swatches' in e;

// Entries whose folded label holds the folded text; separators and swatches drop out.
export function filterEntries(items: MenuEntry[], text: string): MenuEntry[] {
    const needle = fold(text.trim());
    if (needle === '') return items;
    return items.filter((e): e is MenuItem => !isSep(e) && !isSwatches(e) && fold(e.label).includes(needle));
}

// Whether a menu clamped to the window hides entries above or below what it shows; measured after
// each placement and as it scrolls.
export function useScrollCues(ref: RefObject<HTMLElement | null>, placed: unknown) {
    const [cues, setCues] = useState({ above: false, below: false });
    useLayoutEffect(() => {
        const el = ref.current;
        if (!el) return;
        const measure = () => {
            const above = el.scrollTop > 1;
            const below = el.scrollTop + el.clientHeight < el.scrollHeight - 1;
            setCues((c) => (c.above === above && c.below === below ? c : { above, below }));
        };
        measure();
        el.addEventListener('scroll', measure, { passive: true });
        return () => el.removeEventListener('scroll', measure);
    }, [ref, placed]);
    return cues;
}

function ScrollCue({ at }: { at: 'above' | 'below' }) {
    return (
        <div className={`ctx-scroll-cue ${at}`} aria-hidden="true">
            <span className="ctx-scroll-mark">{at === 'above' ? '▴' : '▾'}</span>
        </div>
    );
}

function Entries({ items, close }: { items: MenuEntry[]; close: () => void }) {
    const t = useT();
    const [open, setOpen] = useState<number | null>(null);
    return (
        <>
            {items.map((entry, i) => {
                if (isSep(entry)) return <div key={i} className="ctx-sep" role="separator" />;
                if (isSwatches(entry))
                    return (
                        <div key={i} className="ctx-swatches">
                            {LABEL_COLORS.map((c) => (
                                <button
                                    key={c}
                                    type="button"
                                    className={`ctx-swatch${entry.value === c ? ' on' : ''}`}
                                    style={{ background: `var(--label-${c})` }}
                                    title={t(`color.${c}`)}
                                    aria-label={t(`color.${c}`)}
                                    aria-pressed={entry.value === c}
                                    onClick={() => {
                                        close();
                                        entry.onPick(c);
                                    }}
                                />
                            ))}
                        </div>
                    );
                const hasSub = entry.items !== undefined;
                return (
                    <div
                        key={i}
                        role="menuitem"
                        aria-disabled={entry.disabled || undefined}
                        aria-haspopup={hasSub || undefined}
                        className={`ctx-item${entry.disabled ? ' disabled' : ''}${open === i ? ' open' : ''}`}
                        title={entry.title}
                        onMouseEnter={() => setOpen(hasSub && !entry.disabled ? i : null)}
                        onClick={() => {
                            if (entry.disabled || hasSub) return;
                            close();
                            entry.onClick?.();
                        }}
                    >
                        <span className="ctx-check">{entry.checked ? '✓' : ''}</span>
                        <span className="ctx-label">{entry.label}</span>
                        {entry.shortcut && <span className="ctx-shortcut">{entry.shortcut}</span>}
                        {hasSub && <span className="ctx-caret">›</span>}
                        {hasSub && open === i && <Submenu items={entry.items!} close={close} />}
                    </div>
                );
            })}
        </>
    );
}

function Submenu({ items, close }: { items: MenuEntry[]; close: () => void }) {
    const ref = useRef<HTMLDivElement>(null);
    const [style, setStyle] = useState<CSSProperties>({ visibility: 'hidden' });
    useLayoutEffect(() => {
        const el = ref.current;
        const row = el?.parentElement;
        const menu = row?.parentElement;
        if (!el || !row) return;
        // Beside its row, the first entry level with it; again when the menu holding the row scrolls.
        const place = () => {
            const r = row.getBoundingClientRect();
            const p = placeMenu(el, { left: r.left, right: r.right, top: r.top - 6, bottom: r.bottom + 6 }, 'beside');
            setStyle(placedStyle(p));
            el.classList.toggle('flipped', p.left < r.right);
        };
        place();
        menu?.addEventListener('scroll', place);
        return () => menu?.removeEventListener('scroll', place);
    }, []);
    const cues = useScrollCues(ref, style);
    return (
        <div ref={ref} className="ctx-menu ctx-sub" role="menu" style={style} onClick={(e) => e.stopPropagation()}>
            {cues.above && <ScrollCue at="above" />}
            <Entries items={items} close={close} />
            {cues.below && <ScrollCue at="below" />}
        </div>
    );
}

export function ContextMenu({ x, y, items, searchable, onClose }: ContextMenuProps) {
    const t = useT();
    const ref = useRef<HTMLDivElement>(null);
    const [search, setSearch] = useState('');
    const [pos, setPos] = useState<CSSProperties | null>(null);
    const close = useRef(onClose);
    close.current = onClose;

    useLayoutEffect(() => {
        if (ref.current) setPos(placedStyle(placeMenu(ref.current, { left: x, right: x, top: y, bottom: y }, 'point')));
    }, [x, y, search]);

    useEffect(() => {
        const inside = (e: Event) => ref.current?.contains(e.target as Node) === true;
        const onPress = (e: MouseEvent) => {
            if (!inside(e)) close.current();
        };
        const onKey = (e: KeyboardEvent) => {
            if (e.key !== 'Escape') return;
            e.preventDefault();
            e.stopImmediatePropagation();
            close.current();
        };
        const onWheel = (e: WheelEvent) => {
            if (!inside(e)) close.current();
        };
        const shut = () => close.current();
        document.addEventListener('mousedown', onPress, true);
        document.addEventListener('keydown', onKey, true);
        window.addEventListener('wheel', onWheel, { capture: true, passive: true });
        window.addEventListener('blur', shut);
        window.addEventListener('resize', shut);
        return () => {
            document.removeEventListener('mousedown', onPress, true);
            document.removeEventListener('keydown', onKey, true);
            window.removeEventListener('wheel', onWheel, { capture: true });
            window.removeEventListener('blur', shut);
            window.removeEventListener('resize', shut);
        };
    }, []);

    const shown = searchable ? filterEntries(items, search) : items;
    const cues = useScrollCues(ref, pos);
    return (
        <div
            ref={ref}
            className="ctx-menu"
            role="menu"
            style={pos ? pos : { left: x, top: y, visibility: 'hidden' }}
            onContextMenu={(e) => e.preventDefault()}
        >
            {searchable && (
                <input
                    className="ctx-search"
                    autoFocus
                    value={search}
                    placeholder={t('ctx.search')}
                    onChange={(e) => setSearch(e.target.value)}
                />
            )}
            {cues.above && <ScrollCue at="above" />}
            <Entries items={shown} close={() => close.current()} />
            {cues.below && <ScrollCue at="below" />}
        </div>
    );
}
