// The windows a browser tab cannot open, drawn by serve mode's page over itself: plug-in windows
// around their frames, pin windows and item windows around their own pages.
import { lazy, Suspense } from 'react';
import type { PageArea } from '../../common/PageWindowFrame';
import { loadPinPanel } from '../../features/pin';
import { PluginWindow } from '../../features/plugins';
import { usePageWindows } from './usePageWindows';

const PinPanel = lazy(() => loadPinPanel().then((C) => ({ default: C })));
const ItemPanel = lazy(() => import('../../views/ItemPanel').then((m) => ({ default: m.ItemPanel })));

// Below the main window's top: the page's own menu bar stays clear.
function area(): PageArea {
    const top = document.querySelector('.main-window')?.getBoundingClientRect().top ?? 0;
    return { top: Math.max(0, top), w: window.innerWidth, h: window.innerHeight };
}

export function PageWindows() {
    const { windows, raise } = usePageWindows();
    return (
        <Suspense fallback={null}>
            {windows.map((w) => {
                const onRaise = () => raise(w.label);
                if (w.kind === 'pin') return <PinPanel key={w.label} window={w} area={area} z={w.z} onRaise={onRaise} />;
                if (w.kind === 'item') return <ItemPanel key={w.label} window={w} area={area} z={w.z} onRaise={onRaise} />;
                return <PluginWindow key={w.label} window={w} area={area} z={w.z} onRaise={onRaise} />;
            })}
        </Suspense>
    );
}
