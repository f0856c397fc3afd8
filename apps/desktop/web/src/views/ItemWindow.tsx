// One picture of the library in a window of its own, zoomed and panned over its large preview.
import {
    useCallback,
    useEffect,
    useRef,
    useState,
    type CSSProperties,
    type MouseEvent as ReactMouseEvent,
    type PointerEvent as ReactPointerEvent,
} from 'react';
import { useT } from '../i18n';
import { closeItemWindow, itemWindowInfo, startWindowDrag, type ItemWindowInfo } from '../platform/itemActions';
import { transport, type Transport } from '../transport';
import { TileLayer, type PanEnd } from '../viewers/TileLayer';
import { tiledPicture, tiledSize } from '../viewers/tiles';
import { badge, baseSize, effective, wheelFactor, withinReach, zoomAt, type Size, type View } from './itemWindowMath';
import { usePanDrag } from './usePanDrag';
import './item-window.css';

const FIT: View = { fit: true, z: 1, ox: 0, oy: 0 };

function buttonsSide(): string {
    try {
        return transport().windowButtons();
    } catch {
        return 'none';
    }
}

// The drag band leaves the window's buttons their room, as wide as their bar when it is known.
function dragBandRoom(side: string): CSSProperties | undefined {
    let width = 0;
    try {
        width = transport().windowButtonsRoom().width;
    } catch {
        width = 0;
    }
    if (width <= 0 || (side !== 'left' && side !== 'right')) return undefined;
    return side === 'left' ? { left: width } : { right: width };
}

// Where the item page runs: its own window, or a window serve mode's page draws over itself,
// whose title bar moves it and whose session is the item window's own.
export interface ItemHost {
    info(): Promise<ItemWindowInfo>;
    close(): void;
    startDragging(): void;
    buttonsSide(): string;
    // Shares its document: leaves the title and the window's keys alone.
    embedded: boolean;
}

const windowItemHost: ItemHost = {
    info: () => itemWindowInfo(),
    close: closeItemWindow,
    startDragging: startWindowDrag,
    buttonsSide,
    embedded: false,
};

export function panelItemHost(t: Transport): ItemHost {
    return {
        info: () => itemWindowInfo(t),
        close: () => void t.windowOp('close').catch(() => {}),
        // The panel's title bar moves it.
        startDragging: () => {},
        buttonsSide: () => 'none',
        embedded: true,
    };
}

// The picture's own size when its tiles are drawn over the preview: a picture the backend tiles,
// shown larger than its preview (in device pixels), until a tile is refused.
function tilesOver(info: ItemWindowInfo, natural: Size | null, shownLong: number, refused: boolean): Size | null {
    if (refused || !natural || !info.width || !info.height || !tiledSize(info.width, info.height)) return null;
    const ratio = typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1;
    if (shownLong * ratio <= Math.max(natural.w, natural.h)) return null;
    return tiledPicture(info.ext, { w: info.width, h: info.height });
}

export function ItemWindow({ host = windowItemHost }: { host?: ItemHost }) {
    const t = useT();
    const [info, setInfo] = useState<ItemWindowInfo | null>(null);
    const [failed, setFailed] = useState(false);
    const [view, setView] = useState<View>(FIT);
    const [stage, setStage] = useState<Size>({ w: 0, h: 0 });
    const [natural, setNatural] = useState<Size | null>(null);
    const rootRef = useRef<HTMLDivElement>(null);
    const stageRef = useRef<HTMLDivElement>(null);

    useEffect(() => {
        let live = true;
        host.info().then(
            (i) => {
                if (!live) return;
                setInfo(i);
                if (!host.embedded) document.title = i.name;
            },
            () => live && setFailed(true),
        );
        return () => {
            live = false;
        };
    }, [host]);

    useEffect(() => {
        const el = stageRef.current;
        if (!el) return;
        const measure = () => setStage({ w: el.clientWidth, h: el.clientHeight });
        measure();
        const ro = new ResizeObserver(measure);
        ro.observe(el);
        return () => ro.disconnect();
    }, [info, failed]);

    const base = baseSize(info?.width ?? null, info?.height ?? null, natural);
    const eff = effective(view, stage, base);
    // The handlers below read the latest values without being rebuilt on every change.
    const now = useRef({ view, stage, base, t: eff.t });
    now.current = { view, stage, base, t: eff.t };
    const [panEnd, setPanEnd] = useState<PanEnd>({ seq: 0, at: 0 });
    const pan = usePanDrag(
        setView,
        (v) => withinReach(v, now.current.stage, now.current.base),
        () => setPanEnd((e) => ({ seq: e.seq + 1, at: performance.now() })),
    );
    const [tilesRefused, setTilesRefused] = useState(false);

    const zoomTo = useCallback((r: number, px: number, py: number) => {
        const { view: v, stage: s, base: b } = now.current;
        setView(zoomAt(v, s, b, r, px, py));
    }, []);

    // From the stage's centre.
    const pointOf = (clientX: number, clientY: number) => {
        const rect = stageRef.current!.getBoundingClientRect();
        return { px: clientX - rect.left - rect.width / 2, py: clientY - rect.top - rect.height / 2 };
    };

    useEffect(() => {
        const el = stageRef.current;
        if (!el) return;
        const onWheel = (e: WheelEvent) => {
            e.preventDefault();
            const f = wheelFactor(e.deltaX, e.deltaY, e.deltaMode, e.ctrlKey, el.clientHeight);
            const { px, py } = pointOf(e.clientX, e.clientY);
            zoomTo(now.current.t * f, px, py);
        };
        el.addEventListener('wheel', onWheel, { passive: false });
        return () => el.removeEventListener('wheel', onWheel);
    }, [info, failed, zoomTo]);

    useEffect(() => {
        const onKey = (e: KeyboardEvent) => {
            if (e.key === 'Escape' || ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'w')) {
                e.preventDefault();
                host.close();
            } else if (e.key === '0' && !e.ctrlKey && !e.metaKey) {
                setView(FIT);
            } else if (e.key === '1' && !e.ctrlKey && !e.metaKey) {
                zoomTo(1, 0, 0);
            }
        };
        // A page among others hears only the keys pressed while it has the focus.
        const keys: EventTarget | null = host.embedded ? rootRef.current : window;
        keys?.addEventListener('keydown', onKey as EventListener);
        return () => keys?.removeEventListener('keydown', onKey as EventListener);
    }, [zoomTo, host, info, failed]);

    const rootClass = `item-window${host.embedded ? ' embedded' : ''}`;
    if (failed || !info) {
        return (
            <div ref={rootRef} className={rootClass} data-view="item-window" tabIndex={host.embedded ? -1 : undefined}>
                {failed && <div className="iw-failed">{t('iw.failed')}</div>}
            </div>
        );
    }

    const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
        if (e.button !== 0 || view.fit) return;
        pan.start(e, eff.ox, eff.oy);
    };
    const onDoubleClick = (e: ReactMouseEvent) => {
        if (!view.fit) return setView(FIT);
        const { px, py } = pointOf(e.clientX, e.clientY);
        zoomTo(1, px, py);
    };

    const cursor = view.fit ? 'zoom-in' : pan.panning ? 'grabbing' : 'grab';
    const w = base.w * eff.t;
    const h = base.h * eff.t;
    const tiles = tilesOver(info, natural, Math.max(w, h), tilesRefused);
    return (
        <div ref={rootRef} className={rootClass} data-view="item-window" tabIndex={host.embedded ? -1 : undefined}>
            <div
                ref={stageRef}
                className="iw-stage"
                style={{ cursor }}
                onPointerDown={onPointerDown}
                onPointerMove={pan.move}
                onPointerUp={pan.end}
                onPointerCancel={pan.end}
                onDoubleClick={onDoubleClick}
            >
                <img
                        className="iw-picture"
                        src={info.src}
                        alt={info.name}
                        draggable={false}
                        style={{
                            width: w,
                            height: h,
                            left: `calc(50% - ${w / 2}px + ${eff.ox}px)`,
                            top: `calc(50% - ${h / 2}px + ${eff.oy}px)`,
                            visibility: natural ? 'visible' : 'hidden',
                        }}
                        onLoad={(e) => setNatural({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
                        onError={() => setFailed(true)}
                    />
                {tiles && (
                    <TileLayer
                        key={info.id}
                        id={info.id}
                        version={0}
                        stage={stage}
                        box={{ width: w, height: h, offsetX: eff.ox, offsetY: eff.oy }}
                        turns={0}
                        flipped={false}
                        picture={tiles}
                        pixelated={false}
                        transform=""
                        pan={panEnd}
                        tileSrc={(t) => info.tile(t.col, t.row)}
                        onFailed={() => setTilesRefused(true)}
                    />
                )}
            </div>
            {!host.embedded && (
                <div
                    className={`iw-drag iw-drag-${host.buttonsSide()}`}
                    style={dragBandRoom(host.buttonsSide())}
                    data-drag-region=""
                    onPointerDown={(e) => {
                        if (e.button !== 0) return;
                        e.preventDefault();
                        host.startDragging();
                    }}
                />
            )}
            <div className="iw-badge">{badge(eff.t)}</div>
        </div>
    );
}
