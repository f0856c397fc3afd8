// The main window's gate: the lock screen while the application is locked, the main interface
// (loaded only after the first unlock) otherwise. The main interface stays mounted, hidden and
// inert while locked again, so it keeps its state, but without its pictures: the page holds
// them until the unlock. While locked, everything else in the page is inert too (a dialog left
// open, a portal mounted later): the lock screen holds the focus.
import { useEffect, useLayoutEffect, useRef, useState, type ComponentType } from 'react';
import { holdFocus, RANK_LOCK } from '../common/focusHold';
import { holdPictures } from '../common/pictureHold';
import { setLanguage } from '../i18n';
import { loadPreferences } from '../prefs/preferences';
import { applyTheme, applyUiZoom, setMenuIcon, setMenuLanguage } from '../prefs/store';
import { LockScreen } from './LockScreen';
import { getLockStatus, onLockChanged, UNLOCKED_FALLBACK, type LockStatus } from './client';
import './lock.css';

// Input that must not reach the hidden interface while locked.
export const GATED_EVENTS = ['keydown', 'keyup', 'keypress', 'paste', 'copy', 'cut', 'wheel', 'contextmenu'] as const;

interface Props {
    load: () => Promise<ComponentType>;
}

export function LockGate({ load }: Props) {
    const [status, setStatus] = useState<LockStatus | null>(null);
    const [Main, setMain] = useState<ComponentType | null>(null);
    const lockHost = useRef<HTMLDivElement>(null);
    const loading = useRef(false);

    // No status yet counts as locked.
    const locked = status === null || status.locked;
    const lockedRef = useRef(locked);
    lockedRef.current = locked;

    useEffect(() => {
        let alive = true;

        // The main interface normally applies these, but it may not be loaded yet.
        const prefs = loadPreferences();
        const lang = prefs.lang === 'en' ? 'en' : 'vi';
        applyTheme(prefs.theme);
        setLanguage(lang);
        setMenuLanguage(lang);
        applyUiZoom(prefs.uiZoom);
        setMenuIcon(prefs.menuIcon);

        // A status that can't be read counts as unlocked here; the application still refuses
        // every command while it is locked.
        getLockStatus().then(
            (s) => alive && setStatus(s),
            () => alive && setStatus({ ...UNLOCKED_FALLBACK }),
        );

        const stop = onLockChanged((nowLocked) => {
            if (!alive) return;
            if (nowLocked) (document.activeElement as HTMLElement | null)?.blur?.();
            setStatus((s) => ({ ...(s ?? UNLOCKED_FALLBACK), locked: nowLocked }));
            getLockStatus().then(
                (s) => alive && setStatus(s),
                () => {},
            );
        });

        const swallow = (e: Event) => {
            if (!lockedRef.current) return;
            e.stopImmediatePropagation();
            const target = e.target as Node | null;
            if (!(target && lockHost.current?.contains(target))) e.preventDefault();
        };
        for (const type of GATED_EVENTS) window.addEventListener(type, swallow, { capture: true, passive: false });

        return () => {
            alive = false;
            stop();
            for (const type of GATED_EVENTS) window.removeEventListener(type, swallow, { capture: true });
        };
    }, []);

    // Before any status too: nothing the page draws before it is known shows a picture.
    useLayoutEffect(() => {
        if (!locked) return;
        return holdPictures(document.body, () => lockHost.current);
    }, [locked]);

    const showLock = status !== null && status.locked;
    useLayoutEffect(() => {
        const host = lockHost.current;
        if (!showLock || !host) return;
        return holdFocus(host, RANK_LOCK, () => host.querySelector<HTMLInputElement>('input')?.focus());
    }, [showLock]);

    useEffect(() => {
        if (status === null || status.locked || Main !== null || loading.current) return;
        loading.current = true;
        // A module that fails to load leaves the window's background; there is no retry.
        load().then(
            (component) => setMain(() => component),
            (err) => console.error('[startup] main module failed to load', err),
        );
    }, [status, Main, load]);

    return (
        <>
            {Main !== null && (
                <div
                    className="main-host"
                    style={{ display: locked ? 'none' : 'contents' }}
                    inert={locked}
                    aria-hidden={locked ? true : undefined}
                >
                    <Main />
                </div>
            )}
            {showLock && (
                <div className="lock-host" ref={lockHost}>
                    <LockScreen
                        hint={status.hint ?? ''}
                        broken={status.broken === true}
                        onUnlocked={(s) => setStatus(s)}
                    />
                </div>
            )}
        </>
    );
}

export default LockGate;
