// The toolbar's popover menus: layout, search scope and tag sort. Each closes on a press outside
// it (its own button excepted, which toggles it) or on Escape.
import type { ReactNode } from 'react';
import { usePopoverClose } from '../common/usePopoverClose';
import { useT } from '../i18n';
import { isTextSort, type Preferences, type SortKey, type InfoField, type Layout } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import { HIDE_KINDS } from '../model/hideKinds';
import { SEARCH_FIELDS, type SearchField } from '../model/navigation';

export const SORT_KEYS: readonly SortKey[] = [
    'dateAdded',
    'dateModified',
    'dateCreated',
    'title',
    'extension',
    'size',
    'dimensions',
    'rating',
    'duration',
    'random',
];
export const LAYOUTS: readonly Layout[] = ['waterfall', 'justified', 'grid', 'list'];
export const INFO_FIELDS: readonly InfoField[] = ['dimensions', 'size', 'tags', 'rating', 'dateModified', 'dateCreated'];
export const TAG_SORTS: readonly Preferences['tagSort'][] = ['az', 'za', 'countDesc', 'countAsc'];

function Choice({ on, onPick, children }: { on: boolean; onPick(): void; children: ReactNode }) {
    return (
        <button type="button" role="menuitemradio" aria-checked={on} className={`pm-row${on ? ' on' : ''}`} onClick={onPick}>
            <span className="pm-check">{on ? '✓' : ''}</span>
            {children}
        </button>
    );
}

function Switch({ on, onToggle, children }: { on: boolean; onToggle(): void; children: ReactNode }) {
    return (
        <button type="button" role="menuitemcheckbox" aria-checked={on} className={`pm-row${on ? ' on' : ''}`} onClick={onToggle}>
            <span className="pm-check">{on ? '✓' : ''}</span>
            {children}
        </button>
    );
}

const Sep = () => <div className="pm-sep" role="separator" />;
const Head = ({ children }: { children: ReactNode }) => <div className="pm-head">{children}</div>;

export interface LayoutMenuProps {
    settings: Preferences;
    update: Update;
    subfolder: { on: boolean; toggle(): void } | null;
    refresh(): void;
    close(): void;
}

export function LayoutMenu({ settings: p, update, subfolder, refresh, close }: LayoutMenuProps) {
    const t = useT();
    const box = usePopoverClose(close, '.tb-layout-btn');
    const flip = (field: keyof Preferences) => update((c) => ({ [field]: !c[field] }));
    return (
        <div className="popover layout-menu" role="menu" ref={box}>
            <Head>{t('layout.layout')}</Head>
            {LAYOUTS.map((l) => (
                <Choice key={l} on={p.layout === l} onPick={() => update({ layout: l })}>
                    {t(`layout.${l}`)}
                </Choice>
            ))}
            {p.layout === 'grid' && (
                <div className="pm-group" data-group="fill">
                    <Head>{t('layout.fillMode')}</Head>
                    <Choice on={!p.gridFill} onPick={() => update({ gridFill: false })}>
                        {t('layout.fit')}
                    </Choice>
                    <Choice on={p.gridFill} onPick={() => update({ gridFill: true })}>
                        {t('layout.fill')}
                    </Choice>
                </div>
            )}
            <Sep />
            <Head>{t('layout.sortBy')}</Head>
            <div className="pm-group" data-group="sort">
                {SORT_KEYS.map((k) => (
                    <Choice key={k} on={p.sort === k} onPick={() => update({ sort: k, asc: isTextSort(k) })}>
                        {t(`sort.${k}`)}
                    </Choice>
                ))}
            </div>
            <div className="pm-dir">
                <button type="button" className={`pm-dir-btn${p.asc ? ' on' : ''}`} aria-pressed={p.asc} onClick={() => update({ asc: true })}>
                    {t('layout.asc')}
                </button>
                <button type="button" className={`pm-dir-btn${!p.asc ? ' on' : ''}`} aria-pressed={!p.asc} onClick={() => update({ asc: false })}>
                    {t('layout.desc')}
                </button>
            </div>
            <Sep />
            <Switch on={p.showName} onToggle={() => flip('showName')}>
                {t('layout.showName')}
            </Switch>
            <Switch on={p.showInfo} onToggle={() => flip('showInfo')}>
                {t('layout.showInfo')}
            </Switch>
            {p.showInfo && (
                <div className="pm-sub">
                    {INFO_FIELDS.map((f) => (
                        <Choice key={f} on={p.infoField === f} onPick={() => update({ infoField: f })}>
                            {t(`info.${f}`)}
                        </Choice>
                    ))}
                </div>
            )}
            <Switch on={p.showExt} onToggle={() => flip('showExt')}>
                {t('layout.showExt')}
            </Switch>
            <Switch on={p.showExtLabel} onToggle={() => flip('showExtLabel')}>
                {t('layout.showExtLabel')}
            </Switch>
            <Switch on={p.showAnno} onToggle={() => flip('showAnno')}>
                {t('layout.showAnno')}
            </Switch>
            {subfolder && (
                <Switch on={subfolder.on} onToggle={subfolder.toggle}>
                    {t('layout.showSub')}
                </Switch>
            )}
            <Sep />
            <Switch on={p.showSidebar} onToggle={() => flip('showSidebar')}>
                {t('layout.showSidebar')}
            </Switch>
            <Switch on={p.showInspector} onToggle={() => flip('showInspector')}>
                {t('layout.showInspector')}
            </Switch>
            <Sep />
            <Head>{t('hide.title')}</Head>
            {HIDE_KINDS.map((k) => (
                <Switch
                    key={k.kind}
                    on={p.hideKinds.includes(k.kind)}
                    onToggle={() =>
                        update((c) => ({
                            hideKinds: c.hideKinds.includes(k.kind) ? c.hideKinds.filter((x) => x !== k.kind) : [...c.hideKinds, k.kind],
                        }))
                    }
                >
                    {t(k.labelKey)}
                </Switch>
            ))}
            <Sep />
            <button
                type="button"
                role="menuitem"
                className="pm-row"
                onClick={() => {
                    close();
                    refresh();
                }}
            >
                <span className="pm-check" />
                {t('layout.refresh')}
            </button>
        </div>
    );
}

// Adds or removes one field; the last remaining field stays.
export function toggleScope(fields: readonly SearchField[], field: SearchField): SearchField[] {
    if (fields.includes(field)) return fields.length === 1 ? [...fields] : fields.filter((f) => f !== field);
    return SEARCH_FIELDS.filter((f) => f === field || fields.includes(f));
}

export function ScopeMenu({ fields, change, close }: { fields: readonly SearchField[]; change(f: SearchField[]): void; close(): void }) {
    const t = useT();
    const box = usePopoverClose(close, '.tb-scope-btn');
    return (
        <div className="popover scope-menu" role="menu" ref={box}>
            <Head>{t('scope.title')}</Head>
            {SEARCH_FIELDS.map((f) => (
                <Switch key={f} on={fields.includes(f)} onToggle={() => change(toggleScope(fields, f))}>
                    {t(`scope.${f}`)}
                </Switch>
            ))}
        </div>
    );
}

export function TagSortMenu({ value, pick, close }: { value: Preferences['tagSort']; pick(v: Preferences['tagSort']): void; close(): void }) {
    const t = useT();
    const box = usePopoverClose(close, '.tb-tagsort-btn');
    return (
        <div className="popover tagsort-menu" role="menu" ref={box}>
            {TAG_SORTS.map((s) => (
                <Choice
                    key={s}
                    on={value === s}
                    onPick={() => {
                        pick(s);
                        close();
                    }}
                >
                    {t(`tagsort.${s}`)}
                </Choice>
            ))}
        </div>
    );
}
