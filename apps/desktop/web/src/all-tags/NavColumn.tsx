// The page's left column: all, starred, the groups (with their own rename field and tag drops)
// and uncategorized.
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { useT } from '../i18n';
import { formatCount } from '../common/format';
import { FilterIcon } from '../filter/icons';
import { readDraggedTags, sameChoice, TAG_DRAG_TYPE, type NavChoice, type TagGroup, type TagInfo } from './logic';

export interface NavColumnProps {
    tags: readonly TagInfo[];
    groups: readonly TagGroup[];
    choice: NavChoice;
    choose(choice: NavChoice): void;
    // The group whose name is being edited.
    editing: number | null;
    setEditing(id: number | null): void;
    createGroup(): void;
    renameGroup(group: TagGroup, name: string): void;
    askRemoveGroup(group: TagGroup): void;
    openGroupMenu(group: TagGroup, x: number, y: number): void;
    dropOnGroup(group: TagGroup, names: string[]): void;
}

export function NavColumn(p: NavColumnProps) {
    const t = useT();
    const [dragOver, setDragOver] = useState<number | null>(null);
    const count = (f: (tag: TagInfo) => boolean) => formatCount(p.tags.filter(f).length);

    const row = (choice: NavChoice, label: string, n: string, icon?: string) => (
        <div
            className={`at-nav-row${sameChoice(choice, p.choice) ? ' chosen' : ''}`}
            role="button"
            tabIndex={0}
            data-nav={choice.kind}
            onClick={() => p.choose(choice)}
        >
            {icon && <FilterIcon name={icon} filled />}
            <span className="at-nav-name">{label}</span>
            <span className="at-count">{n}</span>
        </div>
    );

    const groupKeys = (g: TagGroup) => (e: ReactKeyboardEvent) => {
        if (e.target !== e.currentTarget || !(e.ctrlKey || e.metaKey) || e.altKey) return;
        if (e.code === 'KeyR' && !e.shiftKey) {
            e.preventDefault();
            e.stopPropagation();
            p.setEditing(g.id);
        } else if ((e.key === 'Backspace' || e.key === 'Delete') && !e.shiftKey) {
            e.preventDefault();
            e.stopPropagation();
            p.askRemoveGroup(g);
        }
    };

    const carriesTags = (e: DragEvent) => Array.from(e.dataTransfer.types).includes(TAG_DRAG_TYPE);

    return (
        <nav className="at-nav" data-region="tags-nav">
            {row({ kind: 'all' }, t('tags.all'), formatCount(p.tags.length))}
            {row({ kind: 'starred' }, t('tags.starred'), count((x) => x.starred), 'StarIcon')}
            <div className="at-nav-head">
                <span>{t('tags.groupsN', { n: formatCount(p.groups.length) })}</span>
                <button type="button" className="at-plus" title={t('tags.createGroup')} aria-label={t('tags.createGroup')} onClick={p.createGroup}>
                    <FilterIcon name="PlusIcon" />
                </button>
            </div>
            {p.groups.map((g) => {
                const choice: NavChoice = { kind: 'group', id: g.id };
                return (
                    <div
                        key={g.id}
                        className={`at-nav-row at-group${sameChoice(choice, p.choice) ? ' chosen' : ''}${dragOver === g.id ? ' drop' : ''}`}
                        role="button"
                        tabIndex={0}
                        data-group={g.id}
                        onClick={() => p.choose(choice)}
                        onDoubleClick={() => p.setEditing(g.id)}
                        onKeyDown={groupKeys(g)}
                        onContextMenu={(e: ReactMouseEvent) => {
                            e.preventDefault();
                            e.stopPropagation();
                            p.openGroupMenu(g, e.clientX, e.clientY);
                        }}
                        onDragOver={(e) => {
                            if (!carriesTags(e)) return;
                            e.preventDefault();
                            e.dataTransfer.dropEffect = 'copy';
                            setDragOver(g.id);
                        }}
                        onDragLeave={(e) => {
                            if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragOver((o) => (o === g.id ? null : o));
                        }}
                        onDrop={(e) => {
                            setDragOver(null);
                            if (!carriesTags(e)) return;
                            e.preventDefault();
                            const names = readDraggedTags(e.dataTransfer.getData(TAG_DRAG_TYPE));
                            if (names.length > 0) p.dropOnGroup(g, names);
                        }}
                    >
                        <span className="at-bookmark" style={g.color ? { color: `var(--label-${g.color})` } : undefined}>
                            <FilterIcon name="BookmarkSimpleIcon" filled={g.color !== null} />
                        </span>
                        {p.editing === g.id ? (
                            <GroupNameField
                                name={g.name}
                                commit={(name) => {
                                    p.setEditing(null);
                                    const next = name.trim();
                                    if (next !== '' && next !== g.name) p.renameGroup(g, next);
                                }}
                                cancel={() => p.setEditing(null)}
                            />
                        ) : (
                            <span className="at-nav-name">{g.name}</span>
                        )}
                        <span className="at-count">{count((x) => x.groupIds.includes(g.id))}</span>
                    </div>
                );
            })}
            {row({ kind: 'uncategorized' }, t('sys.uncategorized'), count((x) => x.groupIds.length === 0))}
        </nav>
    );
}

// Enter or leaving the field commits once; Escape drops the edit.
function GroupNameField({ name, commit, cancel }: { name: string; commit(text: string): void; cancel(): void }) {
    const [value, setValue] = useState(name);
    const done = useRef(false);
    const ref = useRef<HTMLInputElement>(null);
    useEffect(() => {
        ref.current?.focus();
        ref.current?.select();
    }, []);
    const finish = (ok: boolean) => {
        if (done.current) return;
        done.current = true;
        if (ok) commit(ref.current?.value ?? value);
        else cancel();
    };
    return (
        <input
            ref={ref}
            className="field at-group-field"
            value={value}
            onChange={(e) => setValue(e.target.value)}
            onClick={(e) => e.stopPropagation()}
            onDoubleClick={(e) => e.stopPropagation()}
            onKeyDown={(e) => {
                e.stopPropagation();
                if (e.nativeEvent.isComposing) return;
                if (e.key === 'Enter') {
                    e.preventDefault();
                    finish(true);
                } else if (e.key === 'Escape') {
                    e.preventDefault();
                    finish(false);
                }
            }}
            onBlur={() => finish(true)}
        />
    );
}
