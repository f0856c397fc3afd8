// A picture pinned to the screen: fitted to its small window, with a thin bar for zoom,
// mirroring, black and white, opacity and closing, and a grip for resizing. Nothing here changes
// the library; mirroring and black and white are for looking only.
import {
    useCallback,
    useEffect,
    useRef,
    useState,
    type MouseEvent as ReactMouseEvent,
    type PointerEvent as ReactPointerEvent,
    type RefObject,
} from 'react';
import { useT } from '../../i18n';
import { windowPinHost, type PinHost, type PinInfo } from './pinWindow';
import {
    boxes,
    canPan,
    dragStep,
    FITTED,
    fitLabel,
    gripSize,
    inUse,
    pictureSize,
    toggleFit,
    wheelFactor,
    zoomAbout,
    type Size,
    type View,
} from './pinMath';
import './pin-window.css';

function usePin(host: PinHost): PinInfo | null {
    const [info, setInfo] = useState<PinInfo | null>(null);
    useEffect(() => {
        // The page of a window of its own owns the document.
        if (!host.embedded) document.documentElement.classList.add('pin-mode');
        let live = true;
        host.info().then(
            (i) => {
                if (!live) return;
                setInfo(i);
                if (!host.embedded) document.title = i.name;
            },
            // A window whose record is gone closes itself.
            () => live && host.close(),
        );
        return () => {
            live = false;
            if (!host.embedded) document.documentElement.classList.remove('pin-mode');
        };
    }, [host]);
    return info;
}

function useStageSize(ref: RefObject<HTMLDivElement | null>): Size {
    const [stage, setStage] = useState<Size>({ w: window.innerWidth, h: window.innerHeight });
    useEffect(() => {
        const el = ref.current;
        if (!el) return;
        const measure = () => setStage({ w: el.clientWidth, h: el.clientHeight });
        measure();
        const ro = new ResizeObserver(measure);
        ro.observe(el);
        return () => ro.disconnect();
    }, [ref]);
    return stage;
}

// The bar and the grip show while the pointer is over the page and the window has the focus. A
// page drawn among others follows the pointer over its own element.
function useControlsShown(root: RefObject<HTMLDivElement | null>, embedded: boolean): boolean {
    const [shown, setShown] = useState(true);
    useEffect(() => {
        const show = () => setShown(true);
        const hide = () => setShown(false);
        const el = root.current;
        if (embedded) {
            if (!el) return;
            el.addEventListener('pointerenter', show);
            el.addEventListener('pointermove', show);
            el.addEventListener('pointerleave', hide);
            return () => {
                el.removeEventListener('pointerenter', show);
                el.removeEventListener('pointermove', show);
                el.removeEventListener('pointerleave', hide);
            };
        }
        document.addEventListener('pointerenter', show);
        document.addEventListener('pointermove', show);
        document.documentElement.addEventListener('pointerleave', hide);
        window.addEventListener('blur', hide);
        return () => {
            document.removeEventListener('pointerenter', show);
            document.removeEventListener('pointermove', show);
            document.documentElement.removeEventListener('pointerleave', hide);
            window.removeEventListener('blur', hide);
        };
    }, [root, embedded]);
    return shown;
}

// Opacity in per cent; drawn by the page when the window did not take it.
function useOpacity(host: PinHost): [number, boolean, (value: number) => void] {
    const [value, setValue] = useState(100);
    const [inPage, setInPage] = useState(false);
    const change = useCallback(
        (v: number) => {
            setValue(v);
            host.setOpacity(v / 100).then(
                (took) => setInPage(!took),
                () => setInPage(true),
            );
        },
        [host],
    );
    return [value, inPage, change];
}

// The grip: the window's new inner size, applied once per animation frame.
function Grip({ title, host }: { title: string; host: PinHost }) {
    const press = useRef<{ x: number; y: number; size: Size } | null>(null);
    const frame = useRef<number | null>(null);
    const wanted = useRef<Size | null>(null);
    const apply = () => {
        frame.current = null;
        if (wanted.current) host.setSize(wanted.current.w, wanted.current.h);
    };
    const down = (e: ReactPointerEvent<HTMLDivElement>) => {
        if (e.button !== 0) return;
        e.stopPropagation();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        press.current = { x: e.screenX, y: e.screenY, size: host.size() };
    };
    const move = (e: ReactPointerEvent<HTMLDivElement>) => {
        const p = press.current;
        if (!p) return;
        wanted.current = gripSize(p.size, e.screenX - p.x, e.screenY - p.y);
        if (frame.current === null) frame.current = requestAnimationFrame(apply);
    };
    const end = () => {
        press.current = null;
    };
    return (
        <div
            className="pin-grip"
            title={title}
            onPointerDown={down}
            onPointerMove={move}
            onPointerUp={end}
            onPointerCancel={end}
        />
    );
}

interface BarProps {
    host: PinHost;
    name: string;
    view: View;
    v: number;
    mirrored: boolean;
    gray: boolean;
    opacity: number;
    onFit: () => void;
    onMirror: () => void;
    onGray: () => void;
    onOpacity: (v: number) => void;
}

function Bar(p: BarProps) {
    const t = useT();
    const label = fitLabel(p.view, p.v);
    const drag = (e: ReactPointerEvent<HTMLElement>) => {
        // The bar's background and the name move the window; its controls do not.
        if (e.button === 0 && (e.target === e.currentTarget || (e.target as HTMLElement).classList.contains('pin-name')))
            p.host.startDragging(e);
    };
    return (
        <div className="pin-bar" onPointerDown={drag}>
            <span className="pin-name">{p.name}</span>
            <button
                type="button"
                className={`pin-btn pin-zoom${p.view.fit ? ' active' : ''}`}
                title={t('pin.fit')}
                aria-pressed={p.view.fit}
                onClick={p.onFit}
            >
                {label === 'fit' ? <span className="pin-fit-icon" aria-label="fit" /> : label}
            </button>
            <button
                type="button"
                className={`pin-btn pin-mirror${p.mirrored ? ' active' : ''}`}
                title={t('pin.flip')}
                aria-pressed={p.mirrored}
                onClick={p.onMirror}
            >
                ⇋
            </button>
            <button
                type="button"
                className={`pin-btn pin-gray${p.gray ? ' active' : ''}`}
                title={t('pin.gray')}
                aria-pressed={p.gray}
                onClick={p.onGray}
            >
                ◐
            </button>
            <input
                className="pin-opacity"
                type="range"
                min={20}
                max={100}
                step={5}
                value={p.opacity}
                title={t('pin.opacity', { n: p.opacity })}
                onChange={(e) => p.onOpacity(Number(e.currentTarget.value))}
            />
            <button type="button" className="pin-btn pin-close" title={t('pin.close')} onClick={() => p.host.close()}>
                ✕
            </button>
        </div>
    );
}

interface Press {
    x: number;
    y: number;
    ox: number;
    oy: number;
    v: number;
    pannable: boolean;
}

export function PinWindow({ host = windowPinHost }: { host?: PinHost }) {
    const t = useT();
    const info = usePin(host);
    const rootRef = useRef<HTMLDivElement>(null);
    const stageRef = useRef<HTMLDivElement>(null);
    const stage = useStageSize(stageRef);
    const shown = useControlsShown(rootRef, host.embedded);
    const [opacity, pageOpacity, changeOpacity] = useOpacity(host);
    const [view, setView] = useState<View>(FITTED);
    const [natural, setNatural] = useState<Size | null>(null);
    const [failed, setFailed] = useState(false);
    const [mirrored, setMirrored] = useState(false);
    const [gray, setGray] = useState(false);
    const press = useRef<Press | null>(null);

    const pic = info ? pictureSize(info, natural) : { w: 3, h: 2 };
    const used = inUse(view, stage, pic);
    const pannable = canPan(view, stage, pic);
    // The handlers below read the latest values; the wheel compounds from the last scale reached.
    const now = useRef({ view, stage, pic, v: used.v });
    now.current = { view, stage, pic, v: used.v };

    const pointOf = (clientX: number, clientY: number) => {
        const rect = stageRef.current!.getBoundingClientRect();
        return { px: clientX - rect.left - rect.width / 2, py: clientY - rect.top - rect.height / 2 };
    };
    const zoomTo = useCallback((r: number, px: number, py: number) => {
        const n = now.current;
        const next = zoomAbout(n.view, n.stage, n.pic, r, px, py);
        now.current = { ...n, view: next, v: next.z };
        setView(next);
    }, []);

    useEffect(() => {
        const el = stageRef.current;
        if (!el) return;
        const wheel = (e: WheelEvent) => {
            e.preventDefault();
            const f = wheelFactor(e.deltaX, e.deltaY, e.deltaMode, e.ctrlKey, now.current.stage.h);
            const { px, py } = pointOf(e.clientX, e.clientY);
            zoomTo(now.current.v * f, px, py);
        };
        el.addEventListener('wheel', wheel, { passive: false });
        return () => el.removeEventListener('wheel', wheel);
    }, [zoomTo, info]);

    useEffect(() => {
        // Gesture events where the engine sends them (WebKitGTK sends a pinch as Ctrl + wheel).
        let base = 1;
        const start = (e: Event) => {
            e.preventDefault();
            base = now.current.v;
        };
        const change = (e: Event) => {
            e.preventDefault();
            const g = e as Event & { scale?: number; clientX?: number; clientY?: number };
            const at = g.clientX !== undefined && stageRef.current ? pointOf(g.clientX, g.clientY ?? 0) : { px: 0, py: 0 };
            zoomTo(base * (g.scale ?? 1), at.px, at.py);
        };
        const end = (e: Event) => e.preventDefault();
        window.addEventListener('gesturestart', start);
        window.addEventListener('gesturechange', change);
        window.addEventListener('gestureend', end);
        const key = (e: KeyboardEvent) => {
            if (e.key !== 'Escape') return;
            e.preventDefault();
            host.close();
        };
        // A page among others hears only the keys pressed while it has the focus.
        const keys: EventTarget | null = host.embedded ? rootRef.current : window;
        keys?.addEventListener('keydown', key as EventListener);
        return () => {
            window.removeEventListener('gesturestart', start);
            window.removeEventListener('gesturechange', change);
            window.removeEventListener('gestureend', end);
            keys?.removeEventListener('keydown', key as EventListener);
        };
    }, [zoomTo, host]);

    const down = (e: ReactPointerEvent<HTMLDivElement>) => {
        if (e.button !== 0) return;
        press.current = { x: e.clientX, y: e.clientY, ox: used.ox, oy: used.oy, v: used.v, pannable };
        if (pannable) e.currentTarget.setPointerCapture?.(e.pointerId);
    };
    const move = (e: ReactPointerEvent<HTMLDivElement>) => {
        const p = press.current;
        if (!p) return;
        const dx = e.clientX - p.x;
        const dy = e.clientY - p.y;
        const step = dragStep(dx, dy, p.pannable);
        if (step === 'pan') setView({ fit: false, z: p.v, ox: p.ox + dx, oy: p.oy + dy });
        else if (step === 'move-window') {
            // A fitted picture is dragged like the window's own title bar.
            press.current = null;
            host.startDragging(e);
        }
    };
    const end = () => {
        press.current = null;
    };
    const doubleClick = (e: ReactMouseEvent<HTMLDivElement>) => {
        const { px, py } = pointOf(e.clientX, e.clientY);
        setView(toggleFit(view, stage, pic, px, py));
    };

    const b = info ? boxes(info, pic, used.v) : null;
    return (
        <div
            ref={rootRef}
            className={`pin-window${shown ? '' : ' controls-hidden'}${host.embedded ? ' embedded' : ''}`}
            data-view="pin-window"
            tabIndex={host.embedded ? -1 : undefined}
            style={pageOpacity ? { opacity: opacity / 100 } : undefined}
        >
            <div
                ref={stageRef}
                className={`pin-stage${pannable ? ' zoomed' : ''}`}
                onPointerDown={down}
                onPointerMove={move}
                onPointerUp={end}
                onPointerCancel={end}
                onDoubleClick={doubleClick}
            >
                {failed && <div className="pin-error">{t('pin.error')}</div>}
                {info && b && !failed && (
                    <div
                        className="pin-frame"
                        style={{
                            width: b.frame.w,
                            height: b.frame.h,
                            transform: `translate(-50%, -50%) translate(${used.ox}px, ${used.oy}px)${mirrored ? ' scaleX(-1)' : ''}`,
                            filter: gray ? 'grayscale(1)' : undefined,
                        }}
                    >
                        <img
                            className="pin-image"
                            src={info.src}
                            alt={info.name}
                            draggable={false}
                            style={{
                                width: b.image.w,
                                height: b.image.h,
                                transform: `translate(-50%, -50%)${b.transform === 'none' ? '' : ` ${b.transform}`}`,
                                imageOrientation: b.imageOrientation,
                            }}
                            onLoad={(e) => {
                                if (!info.embedded)
                                    setNatural({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight });
                            }}
                            onError={() => setFailed(true)}
                        />
                    </div>
                )}
            </div>
            <Bar
                host={host}
                name={info?.name ?? ''}
                view={view}
                v={used.v}
                mirrored={mirrored}
                gray={gray}
                opacity={opacity}
                onFit={() => setView(toggleFit(view, stage, pic))}
                onMirror={() => setMirrored((m) => !m)}
                onGray={() => setGray((g) => !g)}
                onOpacity={changeOpacity}
            />
            <Grip title={t('pin.resize')} host={host} />
        </div>
    );
}
