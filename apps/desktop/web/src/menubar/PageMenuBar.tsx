// The application's menu bar drawn by the page in serve mode, where a browser tab has none: the
// same table the desktop window's menu bar is built from, with its items' shortcuts. Custom items
// go to the application as the window's menu fires them; what a tab can do itself (cut, copy,
// paste, full screen, about) the page does; Quit ends the program. The mouse and the keyboard
// both work it, as a desktop menu bar: F10 takes the keyboard to it (menuNav.ts has its keys).
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type Dispatch, type MouseEvent as ReactMouseEvent, type RefObject, type SetStateAction } from 'react';
import { useLang, useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';
import { bindingOfEvent } from '../shortcuts/registry';
import { transport, type PageMenu, type PageMenuEntry } from '../transport';
import { accelHint, menuItemForBinding } from './menuKeys';
import { navKey, type NavState } from './menuNav';
import { tabMenus } from './tabMenus';
import './menubar.css';

const APP_VERSION = '0.1.0';

async function paste(): Promise<void> {
    const text = await navigator.clipboard?.readText?.().catch(() => '');
    if (text) document.execCommand('insertText', false, text);
}

// The bar's state: which title, whether its menu is open, which entry, and whether the keyboard
// drives it (then the focus follows; a menu the mouse opened leaves the focus where it was).
interface Bar extends NavState {
    keys: boolean;
}
const IDLE: Bar = { title: 0, open: false, item: null, keys: false };

function useRunEntry(setAbout: (title: string) => void, label: (x: { vi: string; en: string }) => string) {
    return (e: PageMenuEntry) => {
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
}

// The keyboard: F10 anywhere (unless a dialog holds the page), and the bar's keys while it has
// the keyboard or a menu is open. Listening on the window's capture phase, so that a key the bar
// takes reaches neither the gallery nor an open popover. Answers how to leave the bar: the focus
// goes back where it was before the bar took it.
function useBarKeys(
    root: RefObject<HTMLDivElement | null>,
    menus: readonly PageMenu[],
    bar: Bar,
    setBar: Dispatch<SetStateAction<Bar>>,
    choose: (e: PageMenuEntry) => void,
): () => void {
    const returnTo = useRef<HTMLElement | null>(null);
    const latest = useRef({ bar, menus, choose });
    latest.current = { bar, menus, choose };
    const leave = useRef(() => {
        setBar((b) => ({ ...IDLE, title: b.title }));
        const back = returnTo.current;
        returnTo.current = null;
        if (back?.isConnected) back.focus();
        else if (root.current?.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
    });

    useEffect(() => {
        const el = root.current;
        const remember = () => {
            const at = document.activeElement;
            if (el?.contains(at)) return;
            returnTo.current = at instanceof HTMLElement && at !== document.body ? at : null;
        };
        const onKey = (ev: KeyboardEvent) => {
            if (!el || ev.defaultPrevented || ev.isComposing || ev.ctrlKey || ev.metaKey || ev.altKey) return;
            const { bar: b, menus: m } = latest.current;
            const active = b.open || el.contains(document.activeElement);
            if (!active) {
                if (ev.key !== 'F10' || ev.shiftKey || m.length === 0) return;
                // A dialog holds the page: the bar is not there to go to.
                if (el.closest('[inert]') || document.querySelector('[aria-modal="true"]')) return;
                remember();
                setBar({ title: 0, open: false, item: null, keys: true });
            } else {
                const r = navKey(b, ev.key, m.map((menu) => menu.entries.map((e) => e.role !== 'separator')));
                if (r.action.kind === 'pass') {
                    // A letter or digit typed in the bar is no star rating or label of the page.
                    if (b.keys && ev.key.length === 1) {
                        ev.preventDefault();
                        ev.stopPropagation();
                    }
                    return;
                }
                if (!b.keys) remember();
                if (r.action.kind === 'choose') {
                    const entry = m[b.title]?.entries[r.action.item];
                    leave.current();
                    if (entry) latest.current.choose(entry);
                } else if (r.action.kind === 'leave' || (!b.keys && !r.state.open)) {
                    // A menu the mouse opened closes where the focus already is.
                    leave.current();
                } else setBar({ ...r.state, keys: true });
            }
            ev.preventDefault();
            ev.stopPropagation();
        };
        // The focus gone elsewhere (a click in the page) with no menu open: the bar lets go. A menu
        // closing takes its focused entry with it, and the browser reports that focus as gone to
        // nowhere just before the bar puts it on the title: where it lands decides.
        const onFocusOut = (ev: FocusEvent) => {
            if (el?.contains(ev.relatedTarget as Node | null) || latest.current.bar.open) return;
            queueMicrotask(() => {
                const b = latest.current.bar;
                if (el?.contains(document.activeElement) || b.open) return;
                returnTo.current = null;
                if (b.keys) setBar({ ...b, keys: false });
            });
        };
        window.addEventListener('keydown', onKey, true);
        el?.addEventListener('focusout', onFocusOut);
        return () => {
            window.removeEventListener('keydown', onKey, true);
            el?.removeEventListener('focusout', onFocusOut);
        };
    }, [root, setBar]);
    return leave.current;
}

// The items' shortcuts, for the keys no page command takes.
function useAccelerators(menus: readonly PageMenu[], choose: (e: PageMenuEntry) => void) {
    const chooseRef = useRef(choose);
    chooseRef.current = choose;
    useEffect(() => {
        const onKey = (ev: KeyboardEvent) => {
            if (ev.defaultPrevented || ev.isComposing) return;
            const binding = bindingOfEvent(ev);
            if (binding === null || !binding.startsWith('Mod+')) return;
            const item = menuItemForBinding(menus, binding);
            if (!item) return;
            ev.preventDefault();
            chooseRef.current(item);
        };
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, [menus]);
}

// The pointer itself moved: a menu the keyboard opened under a resting pointer keeps its entry.
// The browser sends moves of none when the page changes under the pointer.
const moved = (ev: ReactMouseEvent) => ev.movementX !== 0 || ev.movementY !== 0;

function MenuList({ menu, bar, setBar, label, choose }: {
    menu: PageMenu;
    bar: Bar;
    setBar: (b: Bar) => void;
    label: (x: { vi: string; en: string }) => string;
    choose: (e: PageMenuEntry) => void;
}) {
    return (
        <div className="page-menu-list" role="menu" aria-label={label(menu)}>
            {menu.entries.map((e, j) =>
                e.role === 'separator' ? (
                    <div key={j} className="page-menu-sep" role="separator" />
                ) : (
                    <button
                        key={j}
                        type="button"
                        role="menuitem"
                        tabIndex={-1}
                        data-entry={j}
                        className={bar.item === j ? 'page-menu-item active' : 'page-menu-item'}
                        onMouseDown={(ev) => ev.preventDefault()}
                        onMouseMove={(ev) => moved(ev) && bar.item !== j && setBar({ ...bar, item: j })}
                        onClick={() => choose(e)}
                    >
                        <span className="page-menu-label">{label(e)}</span>
                        <span className="page-menu-key">{accelHint(e.accel)}</span>
                    </button>
                ),
            )}
        </div>
    );
}

export function PageMenuBar({ menus: table }: { menus: readonly PageMenu[] }) {
    const lang = useLang();
    const t = useT();
    const menus = useMemo(() => tabMenus(table), [table]);
    const [bar, setBar] = useState<Bar>(IDLE);
    const [about, setAbout] = useState<string | null>(null);
    const root = useRef<HTMLDivElement>(null);
    const label = (x: { vi: string; en: string }) => (lang === 'en' ? x.en : x.vi);
    const runEntry = useRunEntry(setAbout, label);
    const leave = useBarKeys(root, menus, bar, setBar, runEntry);
    const choose = (e: PageMenuEntry) => {
        leave();
        runEntry(e);
    };
    useAccelerators(table, runEntry);

    // The keyboard's place gets the focus: the entry of an open menu, else the title.
    useLayoutEffect(() => {
        if (!bar.keys) return;
        const el = root.current;
        const at = bar.open && bar.item !== null ? el?.querySelector<HTMLElement>(`[data-entry="${bar.item}"]`) : null;
        (at ?? el?.querySelector<HTMLElement>(`[data-title="${bar.title}"]`))?.focus();
    }, [bar]);

    // A press outside the open menu closes it.
    useEffect(() => {
        if (!bar.open) return;
        const onDown = (ev: MouseEvent) => {
            if (!root.current?.contains(ev.target as Node)) setBar((b) => ({ ...b, open: false, item: null, keys: false }));
        };
        document.addEventListener('mousedown', onDown, true);
        return () => document.removeEventListener('mousedown', onDown, true);
    }, [bar.open]);

    const openMenu = (i: number) => setBar({ title: i, open: true, item: null, keys: false });
    return (
        <>
            <div className="page-menu-bar" role="menubar" aria-label={t('mbar.label')} ref={root}>
                {menus.map((m, i) => {
                    const open = bar.open && bar.title === i;
                    return (
                        <div key={i} className="page-menu">
                            <button
                                type="button"
                                role="menuitem"
                                data-title={i}
                                tabIndex={i === bar.title ? 0 : -1}
                                aria-haspopup="menu"
                                aria-expanded={open}
                                className={open ? 'page-menu-title open' : 'page-menu-title'}
                                // Keeps the focus (and a text selection) where it is, for cut and copy.
                                onMouseDown={(ev) => ev.preventDefault()}
                                onClick={() => (open ? setBar({ ...bar, open: false, item: null }) : openMenu(i))}
                                onMouseMove={(ev) => moved(ev) && bar.open && !open && setBar({ ...bar, title: i, item: null })}
                            >
                                {label(m)}
                            </button>
                            {open && <MenuList menu={m} bar={bar} setBar={setBar} label={label} choose={choose} />}
                        </div>
                    );
                })}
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
