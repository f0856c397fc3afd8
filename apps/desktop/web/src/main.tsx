// The page entry of every window of the application's own interface.
import { createElement, Fragment, type ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { initLanguage } from './i18n';
import { applyAccent } from './prefs/store';
import { loadPreferences } from './prefs/preferences';
import { MemoryTransport, setDialogDrawer, transport } from './transport';
import { installLockSimulation } from './sidebar/lockSimulation';
import { windowKind, type WindowKind } from './entry/route';
import { loadPinWindow, loadPinterestSide } from './features/pin';
import { ProgramNotice } from './program-notice/ProgramNotice';

initLanguage();
// Where the page draws its own dialogs (serve mode), they load with the first one.
setDialogDrawer((kind, options, folders) =>
    import('./dialogs/draw').then((m) => m.drawDialog(kind, options, folders)),
);
const html = document.documentElement;
if (!html.hasAttribute('data-theme')) html.setAttribute('data-theme', 'gray');
applyAccent(loadPreferences().accent);
// Only the accent follows the other windows; theme and language wait for a reopen.
window.addEventListener('storage', () => applyAccent(loadPreferences().accent));
window.addEventListener('contextmenu', (e) => {
    if (!isTextField(e.target)) e.preventDefault();
});

function isTextField(target: EventTarget | null): boolean {
    if (target instanceof HTMLTextAreaElement) return true;
    if (!(target instanceof HTMLInputElement)) return false;
    return !['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'file', 'color', 'image', 'hidden'].includes(
        target.type,
    );
}

// Exported for the entry test, which unmounts the page before its environment goes away.
export const root = createRoot(document.getElementById('root')!);

const views: Record<WindowKind, () => Promise<ComponentType>> = {
    item: () => import('./views/ItemWindow').then((m) => m.ItemWindow),
    pinterestSide: loadPinterestSide,
    pin: loadPinWindow,
    main: () =>
        import('./lock/LockGate').then((m) => {
            const load = () => import('./App').then((app) => app.default);
            return () => createElement(m.LockGate, { load });
        }),
};

async function start() {
    const t = transport();
    // Serve mode learns its labels from its session; a failure reads as "no label".
    await t.ready().catch(() => {});
    // A plain browser has no application: the folder locks are simulated in the page.
    if (t instanceof MemoryTransport) installLockSimulation(t);
    const kind = windowKind(t, location.search);
    document.body.dataset.window = kind;
    try {
        const View = await views[kind]();
        // Whatever the window shows, the notice of a stopped program lies over it.
        root.render(createElement(Fragment, null, createElement(View), createElement(ProgramNotice)));
    } catch (err) {
        // Nothing rendered: the window keeps its background.
        console.error('[startup] view module failed to load', err);
    }
}

void start();
