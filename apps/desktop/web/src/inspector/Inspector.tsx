// The inspector panel: beside the gallery (either side) or docked below it. It chooses the view
// for the selection (one item, several, none) and carries the panel's frame: the header with
// the keep-on-top switch and quick help, and the handle that sizes the panel.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useT } from '../i18n';
import { startWindowDrag } from '../platform/itemActions';
import { dockHeight, sideWidth } from './format';
import { ItemView } from './ItemView';
import { MultiView, SummaryView } from './MultiView';
import { QuickHelp } from './QuickHelp';
import type { InspectorProps } from './types';
import './inspector.css';
import { Glyph } from '../common/Glyph';

function useWindowHeight(): number {
    const [h, setH] = useState(() => (typeof window === 'undefined' ? 800 : window.innerHeight));
    useEffect(() => {
        const on = () => setH(window.innerHeight);
        window.addEventListener('resize', on);
        return () => window.removeEventListener('resize', on);
    }, []);
    return h;
}

// The window's keep-on-top state is the main window's: its shortcut toggles the same state.
function OnTopSwitch({ on, toggle }: { on: boolean; toggle: () => void }) {
    const t = useT();
    const label = t(on ? 'ins.onTopOff' : 'ins.onTopOn');
    return (
        <button
            type="button"
            className={`ins-ontop${on ? ' on' : ''}`}
            title={label}
            aria-label={label}
            aria-pressed={on}
            onClick={toggle}
        >
            <Glyph name="pin" />
        </button>
    );
}

// Follows the pointer from a press on a handle until it is released.
function drag(e: ReactPointerEvent, move: (dx: number, dy: number) => void) {
    if (e.button !== 0) return;
    e.preventDefault();
    const x0 = e.clientX;
    const y0 = e.clientY;
    const onMove = (m: PointerEvent) => move(m.clientX - x0, m.clientY - y0);
    const onUp = () => {
        window.removeEventListener('pointermove', onMove);
        window.removeEventListener('pointerup', onUp);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
}

export function Inspector(props: InspectorProps) {
    const t = useT();
    const content = useRef<HTMLDivElement>(null);
    const winH = useWindowHeight();
    const dock = props.dock === 'bottom';
    const height = dockHeight(props.height, winH);
    const n = props.items.length;

    const view =
        n === 1 ? (
            <ItemView {...props} item={props.items[0]} content={content} />
        ) : n > 1 ? (
            <MultiView {...props} content={content} />
        ) : (
            <SummaryView
                title={props.viewTitle}
                count={props.count}
                totalSize={props.totalSize}
                ready={props.totalsReady}
            />
        );
    const onTop = <OnTopSwitch on={props.onTop} toggle={props.onToggleOnTop} />;
    const help = <QuickHelp onOpenPreferences={props.onOpenPreferences} onOpenGuides={props.onOpenGuides} />;

    if (dock)
        return (
            <aside className="inspector docked" data-region="inspector" style={{ height }}>
                <div
                    className="dock-handle"
                    onPointerDown={(e) =>
                        drag(e, (_dx, dy) => props.onResizeHeight(dockHeight(height - dy, window.innerHeight)))
                    }
                />
                <div className="ins-corner">
                    <button type="button" className="dock-hide" onClick={props.onHide}>
                        {t('dock.hide')}
                        {props.toggleHint ? ` ${props.toggleHint}` : ''}
                    </button>
                    {onTop}
                    {help}
                </div>
                <div className="ins-content ins-dock-cols" ref={content}>
                    {view}
                </div>
            </aside>
        );

    const inner = props.side === 'left' ? 'right' : 'left';
    return (
        <aside
            className={`inspector side-${props.side}`}
            data-region="inspector"
            style={{ width: sideWidth(props.width) }}
        >
            <div
                className="ins-header"
                data-drag-region=""
                onPointerDown={(e) => {
                    if (e.button === 0 && e.target === e.currentTarget) startWindowDrag();
                }}
            >
                {/* One group, so that it moves below the window's buttons as a whole when the column is narrow. */}
                <span className="ins-tools">
                    {onTop}
                    {help}
                </span>
            </div>
            <div className="ins-content" ref={content}>
                {view}
            </div>
            <div
                className={`ins-resize ins-resize-${inner}`}
                onPointerDown={(e) => {
                    const w0 = sideWidth(props.width);
                    drag(e, (dx) => props.onResize(sideWidth(inner === 'left' ? w0 - dx : w0 + dx)));
                }}
            />
        </aside>
    );
}
