// The preferences: one modal with sixteen tabs of rows, a search across all of them, the error
// line of the application's settings, and the password and restart dialogs it opens.
import { useState, type ReactNode } from 'react';
import { fold } from '../common/fold';
import { useT } from '../i18n';
import { PasswordDialog, type PasswordMode } from '../lock/PasswordDialog';
import type { SourceFolder } from '../model/locations';
import { Modal } from '../shortcuts/Modal';
import type { Preferences } from '../prefs/preferences';
import { isMacShell, restartApp } from '../prefs/store';
import type { Update } from '../prefs/usePreferences';
import { usePrefsBackend } from './backend';
import { hintOf, labelOf, type Row, type Tab, type TabContext } from './rows';
import { SERVICE_TABS } from './serviceTabs';
import { VIEW_TABS, keyboardRows, mouseRows } from './viewTabs';
import './preferences-dialog.css';

export const TAB_IDS = [
    'general',
    'sidebar',
    'controls',
    'viewer',
    'shortcuts',
    'download',
    'notification',
    'video',
    'password',
    'autoimport',
    'xmp',
    'assistant',
    'drive',
    'dorsk',
    'guest',
    'licenses',
] as const;

const TABS: Record<string, Tab> = { ...VIEW_TABS, ...SERVICE_TABS };

export const DIALOG_WIDTH = 780;

export interface PreferencesDialogProps {
    folders: readonly SourceFolder[];
    prefs: Preferences;
    update: Update;
    initialTab?: string;
    toast: (text: string) => void;
    onClose: () => void;
    // The Dorsk settings view asks for the albums: the dialog closes and they open.
    onDorskAlbums: () => void;
}

// Rows of every tab whose folded label or hint holds the folded text, grouped by tab in tab order.
export function searchRows(ctx: TabContext, text: string): { tab: string; rows: Row[] }[] {
    const q = fold(text.trim());
    if (q === '') return [];
    const out: { tab: string; rows: Row[] }[] = [];
    for (const id of TAB_IDS) {
        const rows = TABS[id].rows(ctx).filter((r) => {
            if (r.heading) return false;
            const hint = hintOf(ctx.t, r);
            return fold(labelOf(ctx.t, r)).includes(q) || (hint !== null && fold(hint).includes(q));
        });
        if (rows.length > 0) out.push({ tab: id, rows });
    }
    return out;
}

function RowView({ row, t, inSearch, tab }: { row: Row; t: TabContext['t']; inSearch: boolean; tab: string }) {
    const key = `${tab}:${row.id}`;
    if (row.custom) return <div className="pf-custom" data-row={key}>{row.custom}</div>;
    if (row.heading)
        return (
            <div className="pf-heading" data-row={key}>
                <span>{labelOf(t, row)}</span>
                {row.control}
            </div>
        );
    const hint = hintOf(t, row);
    const why = row.dim ? t(row.dim) : undefined;
    return (
        <>
            <div
                className={`pf-line${row.indent && !inSearch ? ' indent' : ''}${row.dim ? ' dim' : ''}`}
                data-row={key}
                title={why}
                aria-disabled={row.dim ? true : undefined}
            >
                <div className="pf-text">
                    <div className="pf-label">{labelOf(t, row)}</div>
                    {hint !== null && <div className="pf-hint">{hint}</div>}
                </div>
                {row.control && (
                    <fieldset className="pf-control" disabled={!!row.dim}>
                        {row.control}
                    </fieldset>
                )}
            </div>
            {!inSearch && row.block}
        </>
    );
}

export function PreferencesDialog({ folders, prefs, update, initialTab, toast, onClose, onDorskAlbums }: PreferencesDialogProps) {
    const t = useT();
    const [tab, setTab] = useState<string>(initialTab && TABS[initialTab] ? initialTab : 'general');
    const [search, setSearch] = useState('');
    const [sub, setSub] = useState<'keyboard' | 'mouse'>('keyboard');
    const [confirm, setConfirm] = useState<string | null>(null);
    const [pwMode, setPwMode] = useState<PasswordMode | null>(null);
    const [restart, setRestart] = useState(false);
    const searching = search.trim() !== '';
    const { state: backend, actions } = usePrefsBackend(tab === 'drive' || searching, toast);

    const showTab = (id: string) => {
        setSearch('');
        setConfirm(null);
        setTab(id);
    };

    const ctx: TabContext = {
        t,
        prefs,
        update,
        folders,
        toast,
        backend,
        actions,
        openPassword: setPwMode,
        confirm,
        setConfirm,
        setLanguage: (lang) => {
            if (lang === prefs.lang) return;
            update({ lang });
            // Only a Mac shell keeps menu items of its own in the old language until a restart.
            if (isMacShell()) setRestart(true);
        },
        showTab,
        onDorskAlbums: () => {
            onClose();
            onDorskAlbums();
        },
    };

    const results = searching ? searchRows(ctx, search) : [];

    let body: ReactNode;
    if (searching) {
        body =
            results.length === 0 ? (
                <p className="pf-none">{t('pf.noResults')}</p>
            ) : (
                results.map((g) => (
                    <section key={g.tab} className="pf-group" data-tab={g.tab}>
                        <h3 className="pf-group-title">{t(`pf.tab.${g.tab}`)}</h3>
                        {g.rows.map((r) => (
                            <RowView key={r.id} row={r} t={t} inSearch tab={g.tab} />
                        ))}
                    </section>
                ))
            );
    } else {
        const current = TABS[tab];
        const rows = tab === 'controls' ? (sub === 'keyboard' ? keyboardRows(ctx) : mouseRows(ctx)) : current.rows(ctx);
        body = (
            <section className="pf-tab" data-tab={tab}>
                {tab === 'controls' && (
                    <div className="pf-subtabs" role="tablist">
                        {(['keyboard', 'mouse'] as const).map((s) => (
                            <button key={s} type="button" role="tab" aria-selected={sub === s} className={sub === s ? 'on' : ''} onClick={() => setSub(s)}>
                                {t(`pf.${s}`)}
                            </button>
                        ))}
                    </div>
                )}
                {current.view
                    ? current.view(ctx)
                    : rows.map((r) => <RowView key={r.id} row={r} t={t} inSearch={false} tab={tab} />)}
            </section>
        );
    }

    const lockDone = (mode: PasswordMode) => (status: Parameters<typeof actions.setLock>[0]) => {
        setPwMode(null);
        actions.setLock(status);
        toast(t(mode === 'new' ? 'pw.on' : mode === 'change' ? 'pw.changed' : 'pw.off'));
    };

    return (
        <Modal title={t('pf.preferences')} onClose={onClose} width={DIALOG_WIDTH}>
            <div className="pf-dialog">
                <input
                    type="search"
                    className="pf-search"
                    aria-label={t('sc.search')}
                    placeholder={t('ctx.search')}
                    value={search}
                    onChange={(e) => setSearch(e.target.value)}
                />
                <div className="pf">
                    <nav className="pf-nav" role="tablist">
                        {TAB_IDS.map((id) => (
                            <button
                                key={id}
                                type="button"
                                role="tab"
                                data-tab={id}
                                aria-selected={!searching && tab === id}
                                className={!searching && tab === id ? 'on' : ''}
                                onClick={() => showTab(id)}
                            >
                                {t(`pf.tab.${id}`)}
                            </button>
                        ))}
                    </nav>
                    <div className="pf-body">{body}</div>
                </div>
                {backend.error !== null && (
                    <p className="lib-err" role="alert">
                        {backend.error}
                    </p>
                )}
                <div className="modal-buttons">
                    <button type="button" className="btn primary pf-close" onClick={onClose}>
                        {t('plugin.close')}
                    </button>
                </div>
            </div>
            {pwMode !== null && (
                <PasswordDialog mode={pwMode} hint={backend.lock?.hint ?? ''} onDone={lockDone(pwMode)} onClose={() => setPwMode(null)} />
            )}
            {restart && (
                <Modal title={t('pf.langRestartTitle')} onClose={() => setRestart(false)} width={400}>
                    <p>{t('pf.langRestartText')}</p>
                    <div className="modal-buttons">
                        <button type="button" className="btn" onClick={() => setRestart(false)}>
                            {t('pf.langRestartLater')}
                        </button>
                        <button type="button" className="btn primary" autoFocus onClick={restartApp}>
                            {t('pf.langRestartNow')}
                        </button>
                    </div>
                </Modal>
            )}
        </Modal>
    );
}
