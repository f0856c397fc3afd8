// The library button of the sidebar header: the current library's icon and name, its menu on a
// click, the icon menu on a right-click, and the dialogs the menu opens.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { dropDownUnder } from '../common/placement';
import { useT } from '../i18n';
import { ContextMenu } from '../shortcuts/ContextMenu';
import { platformHint } from '../shortcuts/registry';
import { LibraryIcon } from './AppLogo';
import { takeCacheEmptied } from './cache';
import { replaceCurrentLibrary, useCurrentLibrary, type LibraryInfo } from './currentLibrary';
import { DeleteLibraryDialog } from './DeleteLibraryDialog';
import type { LibraryHost } from './host';
import { LibraryMenu } from './LibraryMenu';
import { SwitchLibraryDialog } from './SwitchLibraryDialog';
import './library-menu.css';

let answeredRequest = 0;

export function LibraryButton({ host }: { host: LibraryHost }) {
    const t = useT();
    const current = useCurrentLibrary(host.library);
    const [menuOpen, setMenuOpen] = useState(false);
    const [iconMenu, setIconMenu] = useState<{ x: number; y: number } | null>(null);
    const [deleting, setDeleting] = useState<LibraryInfo | null>(null);
    const [switching, setSwitching] = useState(false);
    const anchor = useRef<HTMLButtonElement>(null);
    const latest = useRef(host);
    latest.current = host;

    // The message of a cache emptied before the reload, once.
    useEffect(() => {
        const text = takeCacheEmptied();
        if (text !== null) latest.current.toast(text);
    }, []);

    // The library.switch shortcut. A request is answered once, also by a button mounted after it
    // (the shortcut shows a hidden sidebar first), but not again when the sidebar comes back.
    const request = host.openRequest ?? 0;
    useEffect(() => {
        if (request <= answeredRequest) return;
        answeredRequest = request;
        setMenuOpen(true);
    }, [request]);

    const iconFailed = () => latest.current.toast(t('libicon.err'));
    const changeIcon = async (lib: LibraryInfo) => {
        try {
            const source = await api.pickIconImage();
            if (source === null) return;
            replaceCurrentLibrary(await api.setLibraryIcon({ path: lib.path, source }));
        } catch {
            iconFailed();
        }
    };
    const defaultIcon = async (lib: LibraryInfo) => {
        try {
            replaceCurrentLibrary(await api.setLibraryIcon({ path: lib.path, source: null }));
        } catch {
            iconFailed();
        }
    };

    const hint = platformHint(t('sb.switchLib'));
    return (
        <>
            <button
                ref={anchor}
                type="button"
                className={`lib-btn${menuOpen ? ' on' : ''}`}
                title={hint}
                aria-haspopup="menu"
                aria-expanded={menuOpen}
                onClick={() => setMenuOpen((o) => !o)}
                onContextMenu={(e) => {
                    e.preventDefault();
                    if (current) setIconMenu({ x: e.clientX, y: e.clientY });
                }}
            >
                <LibraryIcon icon={current?.icon} />
                <span className="lib-btn-name">{host.library.name}</span>
                <span className="lib-caret" aria-hidden="true">
                    ▾
                </span>
            </button>
            {menuOpen && (
                <LibraryMenu
                    host={host}
                    at={dropDownUnder(anchor.current)}
                    close={() => setMenuOpen(false)}
                    askDelete={setDeleting}
                    openSwitchDialog={() => setSwitching(true)}
                />
            )}
            {iconMenu && current && (
                <ContextMenu
                    x={iconMenu.x}
                    y={iconMenu.y}
                    onClose={() => setIconMenu(null)}
                    items={[
                        { label: t('libicon.change'), onClick: () => void changeIcon(current) },
                        { label: t('libicon.default'), disabled: !current.icon, onClick: () => void defaultIcon(current) },
                    ]}
                />
            )}
            {deleting && (
                <DeleteLibraryDialog
                    lib={deleting}
                    onClose={() => setDeleting(null)}
                    onConfirm={(lib) => void latest.current.ops.deleteLibrary(lib)}
                />
            )}
            {switching && <SwitchLibraryDialog onClose={() => setSwitching(false)} />}
        </>
    );
}
