// The application's menu bar drawn by the page in serve mode, where a browser tab has none: the
// same table the desktop window's menu bar is built from, with its items' shortcuts. Custom items
// go to the application as the window's menu fires them; what a tab can do itself (cut, copy,
// paste, full screen, about) the page does; Quit ends the program.
import { useEffect, useRef, useState } from 'react';
import { useLang, useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';
import { bindingOfEvent } from '../shortcuts/registry';
import { transport, type PageMenu, type PageMenuEntry } from '../transport';
import { accelHint, menuItemForBinding } from './menuKeys';
import './menubar.css';

const APP_VERSION = '0.1.0';
// What a tab can do of the standard items; the window's own (close, minimize, zoom) it cannot.
const TAB_ROLES = new Set(['custom', 'separator', 'about', 'quit', 'cut', 'copy', 'paste', 'fullScreen']);

function shownEntries(menu: PageMenu): PageMenuEntry[] {
    const out: PageMenuEntry[] = [];
    for (const e of menu.entries) {
        if (!TAB_ROLES.has(e.role)) continue;
        if (e.role === 'separator' && (out.length === 0 || out[out.length - 1].role === 'separator')) continue;
        out.push(e);
    }
    while (out.length > 0 && out[out.length - 1].role === 'separator') out.pop();
    return out;
}

async function paste(): Promise<void> {
    const text = await navigator.clipboard?.readText?.().catch(() => '');
    if (text) document.execCommand('insertText', false, text);
}

export function PageMenuBar({ menus }: { menus: readonly PageMenu[] }) {
    const lang = useLang();
    const t = useT();
    const [open, setOpen] = useState<number | null>(null);
    const [about, setAbout] = useState<string | null>(null);
    const bar = useRef<HTMLDivElement>(null);
    const label = (x: { vi: string; en: string }) => (lang === 'en' ? x.en : x.vi);

    const run = (e: PageMenuEntry) => {
        setOpen(null);
        const tr = transport();
        switch (e.role) {
            case 'custom':
                void tr.menuPick?.('custom', e.id).catch(() => {});
                return;
            case 'quit':
                void tr.menuPick?.('quit').catch(() => {});
                return;
            case 'cut':
            case 'copy':
                document.execCommand(e.role);
                return;
            case 'paste':
                void paste();
                return;
            case 'fullScreen':
                void tr.windowOp('is_fullscreen').then((on) => tr.windowOp('set_fullscreen', { value: on !== true }));
                return;
            case 'about':
                setAbout(label(e));
                return;
        }
    };
    const runRef = useRef(run);
    runRef.current = run;

    // The items' shortcuts, for the keys no page command takes.
    useEffect(() => {
        const onKey = (ev: KeyboardEvent) => {
            if (ev.defaultPrevented || ev.isComposing) return;
            const binding = bindingOfEvent(ev);
            if (binding === null || !binding.startsWith('Mod+')) return;
            const item = menuItemForBinding(menus, binding);
            if (!item) return;
            ev.preventDefault();
            runRef.current(item);
        };
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, [menus]);

    // A press outside the open menu closes it.
    useEffect(() => {
        if (open === null) return;
        const onDown = (ev: MouseEvent) => {
            if (!bar.current?.contains(ev.target as Node)) setOpen(null);
        };
        const onKey = (ev: KeyboardEvent) => {
            if (ev.key === 'Escape') setOpen(null);
        };
        document.addEventListener('mousedown', onDown, true);
        document.addEventListener('keydown', onKey, true);
        return () => {
            document.removeEventListener('mousedown', onDown, true);
            document.removeEventListener('keydown', onKey, true);
        };
    }, [open]);

    return (
        <>
            <div className="page-menu-bar" role="menubar" aria-label={t('mbar.label')} ref={bar}>
                {menus.map((m, i) => (
                    <div key={i} className="page-menu">
                        <button
                            type="button"
                            role="menuitem"
                            aria-haspopup="menu"
                            aria-expanded={open === i}
                            className={open === i ? 'page-menu-title open' : 'page-menu-title'}
                            // Keeps the focus (and a text selection) where it is, for cut and copy.
                            onMouseDown={(ev) => ev.preventDefault()}
                            onClick={() => setOpen(open === i ? null : i)}
                            onMouseEnter={() => open !== null && setOpen(i)}
                        >
                            {label(m)}
                        </button>
                        {open === i && (
                            <div className="page-menu-list" role="menu" aria-label={label(m)}>
                                {shownEntries(m).map((e, j) =>
                                    e.role === 'separator' ? (
                                        <div key={j} className="page-menu-sep" role="separator" />
                                    ) : (
                                        <button
                                            key={j}
                                            type="button"
                                            role="menuitem"
                                            className="page-menu-item"
                                            onMouseDown={(ev) => ev.preventDefault()}
                                            onClick={() => run(e)}
                                        >
                                            <span className="page-menu-label">{label(e)}</span>
                                            <span className="page-menu-key">{accelHint(e.accel)}</span>
                                        </button>
                                    ),
                                )}
                            </div>
                        )}
                    </div>
                ))}
            </div>
            {about !== null && (
                <Modal title={about} onClose={() => setAbout(null)} width={340}>
                    <p className="page-menu-about">Zelvik Ateln</p>
                    <p className="page-menu-about">{t('mbar.version', { version: APP_VERSION })}</p>
                    <div className="modal-foot">
                        <button type="button" className="btn primary" onClick={() => setAbout(null)}>
                            {t('mbar.close')}
                        </button>
                    </div>
                </Modal>
            )}
        </>
    );
}

// The menus to draw: the application's, in serve mode; none in the desktop window.
export function pageMenus(): readonly PageMenu[] {
    return transport().menuBar?.() ?? [];
}
