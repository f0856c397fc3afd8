// The system entries (All … Trash) with their counts, the Trash menu and the visibility menu.
import { useState, type MouseEvent } from 'react';
import { useT } from '../i18n';
import { ALL, type Location } from '../model/locations';
import { SIDEBAR_SECTIONS, sidebarSectionChoices, toggleSidebarHidden } from '../prefs/preferences';
import { ContextMenu, type MenuEntry } from '../shortcuts/ContextMenu';
import { SYSTEM_ICONS, SidebarIcon } from './icons';
import { SidebarRow } from './Row';

// The count shown beside each entry: the field of `sidebar_counts`, or none.
const COUNT_FIELD: Record<string, string | null> = {
    all: 'all',
    uncategorized: 'uncategorized',
    untagged: 'untagged',
    recent: 'recentlyUsed',
    random: null,
    dorsking: null,
    allTags: 'tags',
    trash: 'trash',
};

export interface SystemEntriesProps {
    hidden: readonly string[];
    setHidden(next: string[]): void;
    counts: Record<string, unknown> | null;
    showCounts: boolean;
    location: Location;
    navigate(loc: Location): void;
    emptyTrash(): void;
    restoreAll(): void;
}

const placeOf = (key: string): Location => (key === 'all' ? ALL : { kind: 'system', key });
const isAt = (loc: Location, key: string) => (key === 'all' ? loc.kind === 'all' : loc.kind === 'system' && loc.key === key);

export function SystemEntries(props: SystemEntriesProps) {
    const t = useT();
    const [menu, setMenu] = useState<{ x: number; y: number; trash: boolean } | null>(null);
    const countOf = (key: string): number | null => {
        const field = COUNT_FIELD[key];
        const v = field && props.counts ? props.counts[field] : null;
        return typeof v === 'number' ? v : null;
    };
    const trashCount = countOf('trash') ?? 0;

    const menuItems = (trash: boolean): MenuEntry[] =>
        trash
            ? [
                  { label: t('m.emptyTrash'), disabled: trashCount <= 0, onClick: props.emptyTrash },
                  { label: t('m.restoreAll'), disabled: trashCount <= 0, onClick: props.restoreAll },
              ]
            : sidebarSectionChoices(props.hidden).map((c) => ({
                  label: t(`sys.${c.key}`),
                  checked: c.shown,
                  disabled: c.locked,
                  onClick: () => props.setHidden(toggleSidebarHidden(props.hidden, c.key)),
              }));

    return (
        <div className="sb-system" role="group">
            {SIDEBAR_SECTIONS.filter((key) => !props.hidden.includes(key)).map((key) => {
                const active = isAt(props.location, key);
                return (
                    <SidebarRow
                        key={key}
                        icon={<SidebarIcon name={SYSTEM_ICONS[key]} filled={active} />}
                        name={t(`sys.${key}`)}
                        count={props.showCounts ? countOf(key) : null}
                        active={active}
                        data={{ kind: 'system', key }}
                        onClick={() => props.navigate(placeOf(key))}
                        onContextMenu={(e: MouseEvent) => {
                            e.preventDefault();
                            e.stopPropagation();
                            setMenu({ x: e.clientX, y: e.clientY, trash: key === 'trash' });
                        }}
                    />
                );
            })}
            {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu.trash)} onClose={() => setMenu(null)} />}
        </div>
    );
}
