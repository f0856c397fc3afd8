// The quick look: one item of the list shown large over a dimmed, blurred backdrop, with previous
// and next buttons, the wheel paging, zooming or panning as the preference says, and pinch zoom.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';
import { api } from '../api/api';
import { pixelRatio } from '../common/pixelRatio';
import { isTransparentExt, isVideoExt, thumbBucket } from '../data/addresses';
import { useT } from '../i18n';
import type { Preferences } from '../prefs/preferences';
import { itemBaseName, type ViewerItem } from './item';
import { UNZOOMED, pagingStep, pixelatedAt, quickLookPreviewSize, wheelZoomFactor, zoomAt, type Zoom } from './quickLookMath';
import { VideoPlayer, type VideoPreferences } from './VideoPlayer';
import './viewers.css';

export type QuickLookPreferences = VideoPreferences &
    Pick<Preferences, 'viewerWheel' | 'viewerTransparency' | 'viewerRender'>;

export type QuickLookItem = Pick<ViewerItem, 'id' | 'name' | 'title' | 'ext' | 'mtimeMs'>;

interface Props {
    item: QuickLookItem;
    neighbours: QuickLookItem[];
    hasPrev: boolean;
    hasNext: boolean;
    prev(): void;
    next(): void;
    close(): void;
    preferences: QuickLookPreferences;
}

const PAGING_QUIET_MS = 50;

// WebKit's pinch events; other engines send a pinch as a wheel with Ctrl.
interface GestureLike extends UIEvent {
    scale?: number;
    clientX?: number;
    clientY?: number;
}

export function QuickLook(props: Props) {
    const { item, neighbours, hasPrev, hasNext, prev, next, close, preferences: p } = props;
    const t = useT();
    const [zoom, setZoom] = useState<Zoom>(UNZOOMED);
    const frame = useRef<HTMLDivElement>(null);
    const video = isVideoExt(item.ext);
    const transparent = !video && p.viewerTransparency === 'show' && isTransparentExt(item.ext);
    const size = quickLookPreviewSize(window.innerWidth, window.innerHeight, window.devicePixelRatio);
    const version = item.mtimeMs ?? 0;

    const now = useRef({ props, video, zoom });
    now.current = { props, video, zoom };

    useEffect(() => setZoom(UNZOOMED), [item.id]);
    useQuickLookWheel(frame, now, setZoom);
    useQuickLookPinch(frame, now, setZoom);

    // Moving on is quicker when the next picture is already fetched.
    const preload = () => {
        if (transparent || neighbours.length === 0) return;
        const last = neighbours[neighbours.length - 1];
        const img = new Image();
        img.src = api.previewUrl({ id: last.id, size, version: last.mtimeMs ?? 0 });
    };

    // Presses on the picture, the title and the buttons keep it open.
    const onBackdrop = (e: ReactMouseEvent) => {
        if (e.button === 0 && (e.target === e.currentTarget || e.target === frame.current)) close();
    };

    return (
        <div className="ql" data-view="quick-look" data-item={item.id} onMouseDown={onBackdrop}>
            <div ref={frame} className="ql-frame">
                {video ? (
                    <VideoPlayer item={item} preferences={p} />
                ) : (
                    <img
                        key={item.id}
                        className={`ql-img${transparent ? ' vw-checker' : ''}`}
                        src={transparent ? api.mediaUrl({ id: item.id, version }) : api.previewUrl({ id: item.id, size, version })}
                        alt={item.name}
                        draggable={false}
                        data-zoom={zoom.s}
                        style={{
                            backgroundImage: transparent ? undefined : `url("${api.thumbUrl({ id: item.id, size: thumbBucket(512 * pixelRatio()), version })}")`,
                            transform: zoom.s === 1 ? undefined : `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.s})`,
                            imageRendering: pixelatedAt(zoom.s, p.viewerRender) ? 'pixelated' : undefined,
                        }}
                        onLoad={preload}
                        onError={preload}
                    />
                )}
            </div>
            <div className="ql-title">{itemBaseName(item)}</div>
            <button type="button" className="ql-nav ql-prev" title={t('viewer.prev')} aria-label={t('viewer.prev')} disabled={!hasPrev} onClick={prev}>
                ‹
            </button>
            <button type="button" className="ql-nav ql-next" title={t('viewer.next')} aria-label={t('viewer.next')} disabled={!hasNext} onClick={next}>
                ›
            </button>
        </div>
    );
}

type Now = RefObject<{ props: Props; video: boolean; zoom: Zoom }>;
type SetZoom = (update: (z: Zoom) => Zoom) => void;

// A point on screen relative to the frame's centre.
function fromCentre(frame: HTMLElement | null, x: number, y: number): [number, number] {
    const r = frame?.getBoundingClientRect();
    if (!r) return [0, 0];
    return [x - (r.left + r.width / 2), y - (r.top + r.height / 2)];
}

// The wheel is the quick look's while it is open: taken on the window before anyone else.
function useQuickLookWheel(frame: RefObject<HTMLDivElement | null>, now: Now, setZoom: SetZoom) {
    useEffect(() => {
        let timer: ReturnType<typeof setTimeout> | undefined;
        let last = { dx: 0, dy: 0 };
        const onWheel = (e: WheelEvent) => {
            const { props, video } = now.current;
            const mode = props.preferences.viewerWheel;
            const held = e.altKey || e.ctrlKey;
            e.stopPropagation();
            if (video && mode !== 'paging') {
                // The player's own controls keep the wheel; only the views behind lose it.
                if (held) e.preventDefault();
                return;
            }
            e.preventDefault();
            if (mode === 'paging' && !held) {
                last = { dx: e.deltaX, dy: e.deltaY };
                clearTimeout(timer);
                timer = setTimeout(() => {
                    const p = now.current.props;
                    const step = pagingStep(last.dx, last.dy);
                    if (step === 1 && p.hasNext) p.next();
                    else if (step === -1 && p.hasPrev) p.prev();
                }, PAGING_QUIET_MS);
                return;
            }
            if (video) return;
            if (held || mode === 'zoom') {
                const factor = wheelZoomFactor(e.deltaY, e.ctrlKey);
                const [a, b] = fromCentre(frame.current, e.clientX, e.clientY);
                setZoom((z) => zoomAt(z, z.s * factor, a, b));
                return;
            }
            setZoom((z) => (z.s > 1 ? { ...z, x: z.x - e.deltaX, y: z.y - e.deltaY } : z));
        };
        window.addEventListener('wheel', onWheel, { capture: true, passive: false });
        return () => {
            clearTimeout(timer);
            window.removeEventListener('wheel', onWheel, { capture: true });
        };
    }, [frame, now, setZoom]);
}

function useQuickLookPinch(frame: RefObject<HTMLDivElement | null>, now: Now, setZoom: SetZoom) {
    useEffect(() => {
        let base = 1;
        const stop = (e: Event) => {
            e.preventDefault();
            e.stopPropagation();
        };
        const onStart = (e: Event) => {
            stop(e);
            base = now.current.zoom.s;
        };
        const onChange = (e: Event) => {
            stop(e);
            if (now.current.video) return;
            const g = e as GestureLike;
            const x = g.clientX ?? window.innerWidth / 2;
            const y = g.clientY ?? window.innerHeight / 2;
            const [a, b] = fromCentre(frame.current, x, y);
            setZoom((z) => zoomAt(z, base * (g.scale ?? 1), a, b));
        };
        const opts = { capture: true, passive: false } as const;
        window.addEventListener('gesturestart', onStart, opts);
        window.addEventListener('gesturechange', onChange, opts);
        window.addEventListener('gestureend', stop, opts);
        return () => {
            window.removeEventListener('gesturestart', onStart, opts);
            window.removeEventListener('gesturechange', onChange, opts);
            window.removeEventListener('gestureend', stop, opts);
        };
    }, [frame, now, setZoom]);
}
