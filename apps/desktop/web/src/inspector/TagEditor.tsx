// Tag chips and the tag popover: a search field over the library's tags, "create" first when the
// text names no tag, arrows and Enter to pick.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { formatCount } from '../common/format';
import { useT } from '../i18n';
import { platformHint } from '../shortcuts/registry';
import { popoverPlace, tagRows, type TagCount, type TagRow } from './format';

export interface Chip {
    name: string;
    // Faded: not every selected item carries it.
    partial?: boolean;
}

export function TagEditor({
    chips,
    tags,
    lacking,
    tagSignal,
    takeSignal,
    placeKey,
    onGo,
    onRemove,
    onAdd,
}: {
    chips: readonly Chip[];
    tags: readonly TagCount[];
    lacking: (name: string) => boolean;
    tagSignal: number;
    // Without it the editor opens for signals raised while it is mounted.
    takeSignal?: (n: number) => boolean;
    // Changes with the selection's position or size: the popover closes then.
    placeKey: string;
    onGo?: (name: string) => void;
    onRemove: (name: string) => void;
    onAdd: (name: string) => void;
}) {
    const t = useT();
    const [open, setOpen] = useState(false);
    const button = useRef<HTMLButtonElement>(null);
    const signal = useRef(tagSignal);
    const take = useRef(takeSignal);
    take.current = takeSignal;
    useEffect(() => {
        const taken = take.current ? take.current(tagSignal) : signal.current !== tagSignal;
        signal.current = tagSignal;
        if (taken) setOpen(true);
    }, [tagSignal]);
    const place = useRef(placeKey);
    useEffect(() => {
        if (place.current === placeKey) return;
        place.current = placeKey;
        setOpen(false);
    }, [placeKey]);
    return (
        <div className="ins-tags">
            {chips.map((c) => (
                <ChipView
                    key={c.name}
                    name={c.name}
                    partial={c.partial}
                    removeTip={t('ins.removeTag')}
                    onGo={onGo && (() => onGo(c.name))}
                    onRemove={() => onRemove(c.name)}
                />
            ))}
            <button
                ref={button}
                type="button"
                className="ins-new-tag"
                title={platformHint(t('ins.newTag'))}
                onClick={() => setOpen((o) => !o)}
            >
                + {t('ins.newTagBtn')}
            </button>
            {open && (
                <TagPopover
                    anchor={button.current}
                    tags={tags}
                    lacking={lacking}
                    onPick={(name) => {
                        setOpen(false);
                        onAdd(name);
                    }}
                    onClose={() => setOpen(false)}
                />
            )}
        </div>
    );
}

// A name that leads somewhere and a cross that takes it away (tags and virtual folders).
export function ChipView({
    name,
    partial,
    removeTip,
    onGo,
    onRemove,
}: {
    name: string;
    partial?: boolean;
    removeTip: string;
    onGo?: () => void;
    onRemove: () => void;
}) {
    return (
        <span className={`ins-chip${partial ? ' partial' : ''}`}>
            <button type="button" className="ins-chip-name" onClick={onGo} disabled={!onGo}>
                {name}
            </button>
            <button type="button" className="ins-chip-x" title={removeTip} aria-label={removeTip} onClick={onRemove}>
                ×
            </button>
        </span>
    );
}

function TagPopover({
    anchor,
    tags,
    lacking,
    onPick,
    onClose,
}: {
    anchor: HTMLElement | null;
    tags: readonly TagCount[];
    lacking: (name: string) => boolean;
    onPick: (name: string) => void;
    onClose: () => void;
}) {
    const t = useT();
    const [text, setText] = useState('');
    const [hi, setHi] = useState(0);
    const [style, setStyle] = useState<CSSProperties>({ visibility: 'hidden' });
    const ref = useRef<HTMLDivElement>(null);
    const field = useRef<HTMLInputElement>(null);
    const close = useRef(onClose);
    close.current = onClose;
    const rows: TagRow[] = useMemo(() => tagRows(text, tags, lacking), [text, tags, lacking]);
    useEffect(() => setHi(0), [text]);

    useLayoutEffect(() => {
        if (!anchor) return;
        const r = anchor.getBoundingClientRect();
        const p = popoverPlace(r, { width: window.innerWidth, height: window.innerHeight });
        setStyle(p.above ? { left: p.left, bottom: p.bottom } : { left: p.left, top: p.top });
    }, [anchor]);

    // The field takes the focus once the popover is placed: a hidden field cannot take it, so
    // `autoFocus` alone would leave the focus on the gallery and the typed letters to its keys.
    const placed = style.visibility !== 'hidden';
    useLayoutEffect(() => {
        if (placed) field.current?.focus();
    }, [placed]);

    useEffect(() => {
        const inside = (e: Event) => ref.current?.contains(e.target as Node) === true;
        const onPress = (e: MouseEvent) => {
            if (!inside(e) && e.target !== anchor) close.current();
        };
        const onScroll = (e: Event) => {
            if (!inside(e)) close.current();
        };
        const shut = () => close.current();
        document.addEventListener('mousedown', onPress, true);
        window.addEventListener('scroll', onScroll, true);
        window.addEventListener('resize', shut);
        return () => {
            document.removeEventListener('mousedown', onPress, true);
            window.removeEventListener('scroll', onScroll, true);
            window.removeEventListener('resize', shut);
        };
    }, [anchor]);

    const onKey = (e: React.KeyboardEvent) => {
        if (e.key === 'ArrowDown') {
            e.preventDefault();
            setHi((h) => Math.min(rows.length - 1, h + 1));
        } else if (e.key === 'ArrowUp') {
            e.preventDefault();
            setHi((h) => Math.max(0, h - 1));
        } else if (e.key === 'Enter') {
            e.preventDefault();
            const row = rows[hi];
            if (row) onPick(row.name);
        } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onClose();
        }
    };

    return (
        <div ref={ref} className="ins-tag-pop" role="dialog" style={style}>
            <input
                ref={field}
                className="ins-tag-search"
                value={text}
                placeholder={t('ctx.search')}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={onKey}
            />
            <div className="ins-tag-rows" role="listbox">
                {rows.length === 0 && <div className="ins-tag-none">{t('ins.noTags')}</div>}
                {rows.map((r, i) => (
                    <div
                        key={`${r.kind}:${r.name}`}
                        role="option"
                        aria-selected={i === hi}
                        className={`ins-tag-row${i === hi ? ' hi' : ''}`}
                        onMouseEnter={() => setHi(i)}
                        onMouseDown={(e) => e.preventDefault()}
                        onClick={() => onPick(r.name)}
                    >
                        {r.kind === 'create' ? (
                            t('picker.create', { name: r.name })
                        ) : (
                            <>
                                <span>{r.name}</span>
                                <span className="ins-tag-count">{formatCount(r.count)}</span>
                            </>
                        )}
                    </div>
                ))}
            </div>
            <div className="ins-tag-hint">{platformHint(t('ins.tagHint'))}</div>
        </div>
    );
}
