// The main window's viewer: one item at a time on a stage that zooms and pans, with the display
// flip and rotation, the annotate and crop modes over pictures and a line of notices.
import {
    forwardRef,
    useCallback,
    useEffect,
    useImperativeHandle,
    useLayoutEffect,
    useRef,
    useState,
    type Dispatch,
    type ForwardedRef,
    type MouseEvent as ReactMouseEvent,
    type PointerEvent as ReactPointerEvent,
    type RefObject,
    type SetStateAction,
} from 'react';
import { useT } from '../../i18n';
import type { Preferences } from '../../prefs/preferences';
import { openItemWindow } from '../../platform/itemActions';
import { usePanDrag } from '../../views/usePanDrag';
import { platformHint } from '../../shortcuts/registry';
import { AnnotationLayer } from '../../viewers/AnnotationLayer';
import { ClientRegionLayer, useClientRegions } from '../../viewers/ClientRegionLayer';
import { CropFrame, useCropSave } from '../../viewers/CropFrame';
import { FULL_RECT, type CropRect } from '../../viewers/cropSave';
import { typingIn, type ViewerItem } from '../../viewers/item';
import type { Item } from '../../model/useItemList';
import { type PluginListing, ViewerPluginMenu } from '../../features/plugins';
import { StageMedia, editable, fullSizeUrl, screenSide, screenUrl, stageKind } from './Stage';
import type { PanEnd } from '../../viewers/TileLayer';
import { tiledPicture, tiledSize } from '../../viewers/tiles';
import {
    FIT,
    ACTUAL,
    badge,
    baseSize,
    effectiveView,
    openingView,
    stepView,
    turnedSize,
    wheelFactor,
    withinReach,
    zoomTo,
    type Size,
    type View,
} from './zoom';
import './viewer.css';
import { Glyph } from '../../common/Glyph';

export type ViewerMode = 'view' | 'annotate' | 'crop';

export interface ViewerHandle {
    zoomStep(step: 1 | -1): void;
    zoom100(): void;
    fit(): void;
    flip(): void;
    rotate(): void;
}

export type ViewerPreferences = Pick<
    Preferences,
    | 'viewerDefaultSize'
    | 'viewerRememberPos'
    | 'viewerWheel'
    | 'viewerMiddleBtn'
    | 'viewerRender'
    | 'viewerTransparency'
    | 'videoAutoplay'
    | 'videoLoopShort'
    | 'videoRememberPos'
    | 'videoStretch'
>;

export interface ViewerProps {
    item: Item;
    // 1-based.
    position: number;
    total: number;
    // The items around this one, whose screen views are fetched ahead.
    neighbours: readonly Item[];
    prev(): void;
    next(): void;
    close(): void;
    pin?(id: number): void;
    notedIds?: ReadonlySet<number>;
    preferences: ViewerPreferences;
    // The usable plug-ins with a window, and what runs one; without it the Plugin button is off.
    plugins?: readonly PluginListing[];
    runPlugin?(p: PluginListing): void;
}

// Zoom and offset per item for this session, while `viewerRememberPos` is on.
const remembered = new Map<number, View>();
export function forgetViewerPositions(): void {
    remembered.clear();
}

// The wheel in paging mode: one move per burst of wheel events.
const PAGING_GAP_MS = 250;

export function viewerItem(it: Item): ViewerItem {
    return {
        id: it.id,
        name: it.name ?? '',
        title: it.title ?? null,
        ext: it.ext ?? extOf(it.name ?? ''),
        size: it.size ?? 0,
        mtimeMs: it.mtimeMs ?? 0,
        path: it.path ?? '',
        width: it.width,
        height: it.height,
    };
}

function extOf(name: string): string {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot + 1) : '';
}

export const Viewer = forwardRef<ViewerHandle, ViewerProps>(function Viewer(props, ref) {
    const { item, position, total, neighbours, preferences: p } = props;
    const t = useT();
    const vi = viewerItem(item);
    const kind = stageKind(vi.ext);
    const canEdit = editable(kind);

    const [mode, setMode] = useState<ViewerMode>('view');
    const [flipped, setFlipped] = useState(false);
    const [turns, setTurns] = useState(0);
    const [view, setView] = useState<View>(() => openingView(remembered.get(item.id), p.viewerRememberPos, p.viewerDefaultSize));
    const [stage, setStage] = useState<Size>({ w: 0, h: 0 });
    const [natural, setNatural] = useState<Size | null>(null);
    const [failed, setFailed] = useState(false);
    const [tilesRefused, refuseTiles] = useRefusedTiles(item.id);
    const [notice, setNotice] = useState<string | null>(null);
    const [annoCount, setAnnoCount] = useState(0);
    const [cropRect, setCropRect] = useState<CropRect>(FULL_RECT);
    const stageRef = useRef<HTMLDivElement>(null);

    // A new item: its own view, no flip or turn, out of crop mode (annotate stays).
    const shownId = useRef(item.id);
    useLayoutEffect(() => {
        if (shownId.current === item.id) return;
        shownId.current = item.id;
        setFlipped(false);
        setTurns(0);
        setMode((m) => (m === 'crop' ? 'view' : m));
        setCropRect(FULL_RECT);
        setNatural(null);
        setFailed(false);
        setNotice(null);
        setView(openingView(remembered.get(item.id), p.viewerRememberPos, p.viewerDefaultSize));
    }, [item.id, p.viewerRememberPos, p.viewerDefaultSize]);
    // Media views can not be annotated.
    useEffect(() => {
        if (!canEdit) setMode('view');
    }, [canEdit]);

    useEffect(() => {
        if (p.viewerRememberPos) remembered.set(item.id, view);
    }, [item.id, view, p.viewerRememberPos]);

    useStageSize(stageRef, setStage);

    const { known, tiled, base } = viewBase(vi, kind, natural, turns, tilesRefused);
    const eff = effectiveView(view, stage, base, p.viewerDefaultSize);
    const now = useRef({ view, stage, base, eff, p, mode });
    now.current = { view, stage, base, eff, p, mode };
    const [panEnd, setPanEnd] = useState<PanEnd>({ seq: 0, at: 0 });
    const panned = useCallback(() => setPanEnd((e) => ({ seq: e.seq + 1, at: performance.now() })), []);
    const pan = usePanDrag(setView, (v) => withinReach(v, now.current.stage, now.current.base), panned);

    const { zoomStep, flip, rotate } = useViewerHandle(ref, now, setView, setFlipped, setTurns);

    const switchMode = (next: ViewerMode) => {
        if (!canEdit) return;
        const to = mode === next ? 'view' : next;
        if (to !== 'view') {
            setFlipped(false);
            setTurns(0);
        }
        if (to === 'crop') {
            setCropRect(FULL_RECT);
            setView(FIT);
        }
        setMode(to);
    };

    const { prev, next } = props;
    useStageWheel(stageRef, now, kind, { prev, next }, setView, panned);

    const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
        if (e.button === 1) {
            // No autoscroll: the middle button has its own meaning here.
            e.preventDefault();
            return;
        }
        if (e.button !== 0 || view.fit || mode !== 'view' || kind !== 'picture') return;
        pan.start(e, eff.ox, eff.oy);
    };
    const onAuxClick = (e: ReactMouseEvent) => {
        if (e.button !== 1 || p.viewerMiddleBtn !== 'openNewWindow') return;
        e.preventDefault();
        openItemWindow(item.id).catch(() => setNotice(t('iw.failed')));
    };
    const onDoubleClick = () => {
        if (mode === 'view') props.close();
    };

    const { save, busy } = useCropSave(vi, cropRect, setNotice, () => setMode('view'));

    useModeKeys(mode, setMode, save);

    // The neighbours' screen views, fetched ahead so that moving on shows them at once.
    const longSide = Math.max(stage.w, stage.h);
    const ratio = typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1;
    usePrepared(neighbours, longSide, ratio);

    const box = pictureBox(base, turns, flipped, eff);
    const shownSide = eff.t * Math.max(base.w, base.h);
    const src = useStageSource(vi, kind, shownSide, natural !== null && !failed && !tiled, longSide, ratio);
    // Past the screen view the tiles take over from it, as the whole picture does below the size.
    const tilesShown = tiled && natural !== null && !failed && fullSizeUrl(vi, shownSide * ratio, screenSide(longSide || 2560, ratio)) !== null;
    const tiles = tilesShown ? { stage, turns, flipped, picture: tiledPicture(vi.ext, known!), pan: panEnd, onFailed: refuseTiles } : null;
    const isPicture = kind === 'picture';
    const layersShown = kind === 'picture' && natural !== null && !failed;
    const cursor = !isPicture || mode !== 'view' ? undefined : view.fit ? 'zoom-in' : pan.panning ? 'grabbing' : 'grab';
    const noted = props.notedIds?.has(item.id) ?? false;
    const client = useClientRegions(item.id);

    return (
        <div className="viewer" data-view="viewer" data-item={item.id} data-mode={mode} data-kind={kind}>
            <ViewerBar
                t={t}
                vi={vi}
                position={position}
                total={total}
                noted={noted}
                isPicture={isPicture}
                zoom={eff.t}
                mode={mode}
                flipped={flipped}
                canEdit={canEdit}
                annoCount={annoCount}
                close={props.close}
                prev={prev}
                next={next}
                zoomStep={zoomStep}
                setView={setView}
                flip={flip}
                rotate={rotate}
                switchMode={switchMode}
                pin={props.pin ? () => props.pin!(item.id) : undefined}
                clientRegions={client.regions.length > 0 ? client : null}
                plugins={props.plugins ?? []}
                runPlugin={props.runPlugin}
            />
            <div
                ref={stageRef}
                className="vw-stage"
                style={{ cursor }}
                onPointerDown={onPointerDown}
                onPointerMove={pan.move}
                onPointerUp={pan.end}
                onPointerCancel={pan.end}
                onAuxClick={onAuxClick}
                onDoubleClick={onDoubleClick}
            >
                <StageMedia
                    item={vi}
                    kind={kind}
                    src={src}
                    box={box}
                    pixelated={p.viewerRender === 'pixelated'}
                    checkerboard={p.viewerTransparency === 'show'}
                    video={p}
                    onLoad={(n) => {
                        setNatural(n);
                        setFailed(false);
                    }}
                    onError={() => setFailed(true)}
                    tiles={tiles}
                />
                {layersShown && (
                    <AnnotationLayer
                        itemId={item.id}
                        width={box.width}
                        height={box.height}
                        offsetX={box.offsetX}
                        offsetY={box.offsetY}
                        active={mode === 'annotate'}
                        onCount={setAnnoCount}
                        onError={setNotice}
                        hint={platformHint}
                    />
                )}
                {layersShown && client.shown && client.regions.length > 0 && (
                    <ClientRegionLayer regions={client.regions} width={box.width} height={box.height} offsetX={box.offsetX} offsetY={box.offsetY} />
                )}
                {layersShown && mode === 'crop' && (
                    <CropFrame
                        width={box.width}
                        height={box.height}
                        offsetX={box.offsetX}
                        offsetY={box.offsetY}
                        pixelWidth={vi.width ?? natural!.w}
                        pixelHeight={vi.height ?? natural!.h}
                        rect={cropRect}
                        onChange={setCropRect}
                        onSave={() => void save()}
                        onCancel={() => setMode('view')}
                        busy={busy}
                    />
                )}
            </div>
            {(failed || notice) && <ViewerNotices t={t} failed={failed} notice={notice} />}
        </div>
    );
});

interface ViewerBarProps {
    t: ReturnType<typeof useT>;
    vi: ViewerItem;
    position: number;
    total: number;
    noted: boolean;
    isPicture: boolean;
    zoom: number;
    mode: ViewerMode;
    flipped: boolean;
    canEdit: boolean;
    annoCount: number;
    close(): void;
    prev(): void;
    next(): void;
    zoomStep(step: 1 | -1): void;
    setView(view: View): void;
    flip(): void;
    rotate(): void;
    switchMode(mode: ViewerMode): void;
    pin?(): void;
    // The client's regions of this item, when it has any.
    clientRegions: { shown: boolean; toggle(): void } | null;
    plugins: readonly PluginListing[];
    runPlugin?(p: PluginListing): void;
}

// The bar above the stage: back, position, name, zoom and display, the modes and the pin.
function ViewerBar(props: ViewerBarProps) {
    const { t, vi, position, total, noted, isPicture, zoom, mode, flipped, canEdit, annoCount } = props;
    const { close, prev, next, zoomStep, setView, flip, rotate, switchMode, pin, clientRegions } = props;
    return (
        <div className="vw-bar">
            <button type="button" className="vw-btn vw-back" title={t('viewer.back')} onClick={close}>
                ‹ {t('viewer.back')}
            </button>
            <button type="button" className="vw-btn vw-prev" title={t('viewer.prev')} disabled={position <= 1} onClick={prev}>
                ‹
            </button>
            <span className="vw-position">
                {position} / {total}
            </span>
            <button type="button" className="vw-btn vw-next" title={t('viewer.next')} disabled={position >= total} onClick={next}>
                ›
            </button>
            <span className="vw-name" title={vi.path}>
                {noted && <span className="vw-noted" />}
                {vi.title || vi.name}
            </span>
            {isPicture && (
                <>
                    <button type="button" className="vw-btn vw-zoom-out" title={t('viewer.zoomMenu')} onClick={() => zoomStep(-1)}>
                        −
                    </button>
                    <span className="vw-zoom" data-zoom={zoom}>
                        {badge(zoom)}
                    </span>
                    <button type="button" className="vw-btn vw-zoom-in" title={t('viewer.zoomMenu')} onClick={() => zoomStep(1)}>
                        +
                    </button>
                    <button type="button" className="vw-btn vw-fit" title={t('viewer.zoomFit')} onClick={() => setView(FIT)}>
                        {t('viewer.fit')}
                    </button>
                    <button type="button" className="vw-btn vw-actual" onClick={() => setView(ACTUAL)}>
                        100%
                    </button>
                    <button
                        type="button"
                        className={`vw-btn vw-flip${flipped ? ' on' : ''}`}
                        title={platformHint(t('viewer.flip'))}
                        disabled={mode !== 'view'}
                        onClick={flip}
                    >
                        ⇋
                    </button>
                    <button
                        type="button"
                        className="vw-btn vw-rotate"
                        title={platformHint(t('viewer.rotate'))}
                        disabled={mode !== 'view'}
                        onClick={rotate}
                    >
                        ↻
                    </button>
                </>
            )}
            <button
                type="button"
                className={`vw-btn vw-annotate${mode === 'annotate' ? ' on' : ''}`}
                title={platformHint(t(mode === 'annotate' ? 'viewer.annotateOff' : 'viewer.annotate'))}
                disabled={!canEdit}
                onClick={() => switchMode('annotate')}
            >
                ✎{annoCount > 0 && <span className="vw-count">{annoCount}</span>}
            </button>
            <button
                type="button"
                className={`vw-btn vw-crop${mode === 'crop' ? ' on' : ''}`}
                title={t('viewer.cropTip')}
                disabled={!canEdit}
                onClick={() => switchMode('crop')}
            >
                <Glyph name="crop" />
            </button>
            {clientRegions && (
                <button
                    type="button"
                    className={`vw-btn vw-client-regions${clientRegions.shown ? ' on' : ''}`}
                    title={t(clientRegions.shown ? 'viewer.hideClientRegions' : 'viewer.showClientRegions')}
                    aria-pressed={clientRegions.shown}
                    onClick={clientRegions.toggle}
                >
                    ◎
                </button>
            )}
            {pin && (
                <button type="button" className="vw-btn vw-pin" title={t('pin.menu')} onClick={pin}>
                    ⚲
                </button>
            )}
            <ViewerPluginMenu plugins={props.plugins} run={props.runPlugin} />
        </div>
    );
}

// Until the screen view has loaded, the stored size stands in for its shape; a picture shown in
// tiles keeps it, so that 100 % is exactly one of its pixels a CSS pixel.
function viewBase(vi: ViewerItem, kind: string, natural: Size | null, turns: number, tilesRefused: boolean) {
    const known = vi.width && vi.height ? { w: vi.width, h: vi.height } : null;
    const tiled = kind === 'picture' && tiledSize(vi.width, vi.height) && !tilesRefused;
    const base = turnedSize(tiled ? known! : baseSize(vi.width ?? null, vi.height ?? null, natural ?? known), turns);
    return { known, tiled, base };
}

// The picture's box unturned: the turn and the mirror are drawn by the transform.
function pictureBox(base: Size, turns: number, flipped: boolean, eff: { t: number; ox: number; oy: number }) {
    const unturned = turns % 2 === 1 ? { w: base.h, h: base.w } : base;
    const transform = [turns ? `rotate(${turns * 90}deg)` : '', flipped ? 'scaleX(-1)' : ''].filter(Boolean).join(' ');
    return { width: unturned.w * eff.t, height: unturned.h * eff.t, offsetX: eff.ox, offsetY: eff.oy, transform };
}

// Whether the backend refused the tiles of the item shown: a large picture it cannot read in parts
// is shown whole, as a smaller one is. Every item starts with its tiles.
function useRefusedTiles(id: number): [boolean, () => void] {
    const [refused, setRefused] = useState<number | null>(null);
    return [refused === id, useCallback(() => setRefused(id), [id])];
}

function useStageSize(stageRef: RefObject<HTMLDivElement | null>, setStage: (size: Size) => void) {
    useLayoutEffect(() => {
        const el = stageRef.current;
        if (!el) return;
        const measure = () => setStage({ w: el.clientWidth, h: el.clientHeight });
        measure();
        if (typeof ResizeObserver === 'undefined') return;
        const ro = new ResizeObserver(measure);
        ro.observe(el);
        return () => ro.disconnect();
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
}

interface StageNow {
    view: View;
    stage: Size;
    base: Size;
    eff: { t: number };
    p: ViewerPreferences;
    mode: ViewerMode;
}

// The wheel pages, zooms at the pointer or pans, as the preference says; only in view mode.
function useStageWheel(
    stageRef: RefObject<HTMLDivElement | null>,
    now: RefObject<StageNow>,
    kind: string,
    pages: { prev(): void; next(): void },
    setView: Dispatch<SetStateAction<View>>,
    panned: () => void,
) {
    const paging = useRef(pages);
    paging.current = pages;
    const lastPage = useRef(0);
    useEffect(() => {
        const el = stageRef.current;
        if (!el) return;
        const pointOf = (clientX: number, clientY: number) => {
            const r = el.getBoundingClientRect();
            return { px: clientX - r.left - r.width / 2, py: clientY - r.top - r.height / 2 };
        };
        const onWheel = (e: WheelEvent) => {
            const n = now.current;
            if (n.mode !== 'view' || kind === 'font' || kind === 'audio' || kind === 'bookmark') return;
            e.preventDefault();
            const wheel = n.p.viewerWheel;
            if (wheel === 'paging') {
                const d = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
                if (d === 0 || e.timeStamp - lastPage.current < PAGING_GAP_MS) return;
                lastPage.current = e.timeStamp;
                if (d > 0) paging.current.next();
                else paging.current.prev();
            } else if (wheel === 'zoom' || e.ctrlKey) {
                const f = wheelFactor(e.deltaX, e.deltaY, e.deltaMode, e.ctrlKey, el.clientHeight);
                const { px, py } = pointOf(e.clientX, e.clientY);
                setView(zoomTo(n.view, n.stage, n.base, n.p.viewerDefaultSize, n.eff.t * f, px, py));
            } else if (!n.view.fit) {
                setView((v) => withinReach({ ...v, ox: v.ox - e.deltaX, oy: v.oy - e.deltaY }, now.current.stage, now.current.base));
                panned();
            }
        };
        el.addEventListener('wheel', onWheel, { passive: false });
        return () => el.removeEventListener('wheel', onWheel);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [kind]);
}

// In a mode, Escape leaves it and Enter saves the crop before the window's own keys (which
// close the viewer) see them; text fields keep both keys.
function useModeKeys(mode: ViewerMode, setMode: (mode: ViewerMode) => void, save: () => Promise<unknown>) {
    useEffect(() => {
        if (mode === 'view') return;
        const onKey = (e: KeyboardEvent) => {
            if (typingIn(e.target) || typingIn(document.activeElement)) return;
            if (e.key === 'Escape') setMode('view');
            else if (e.key === 'Enter' && mode === 'crop') void save();
            else return;
            e.preventDefault();
            e.stopPropagation();
        };
        window.addEventListener('keydown', onKey, true);
        return () => window.removeEventListener('keydown', onKey, true);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [mode, save]);
}

// The neighbours' screen views are decoded too, and held until the next set, so that the step
// costs neither the fetch nor the decode of a large picture.
function usePrepared(neighbours: readonly Item[], longSide: number, ratio: number) {
    const ahead =
        longSide <= 0
            ? ''
            : neighbours
                  .map(viewerItem)
                  .filter((n) => ['picture', 'video'].includes(stageKind(n.ext)))
                  .map((n) => screenUrl(n, longSide, ratio))
                  .join(' ');
    const prepared = useRef<HTMLImageElement[]>([]);
    useEffect(() => {
        if (typeof Image === 'undefined' || ahead === '') return;
        prepared.current = ahead.split(' ').map((src) => {
            const img = new Image();
            img.decoding = 'async';
            img.src = src;
            img.decode?.().catch(() => {});
            return img;
        });
    }, [ahead]);
}

// The address whose picture has been fetched and decoded aside, once it is ready.
function useDecoded(fullSrc: string | null) {
    const [fullReady, setFullReady] = useState<string | null>(null);
    useEffect(() => {
        if (!fullSrc || typeof Image === 'undefined') return;
        let live = true;
        const img = new Image();
        img.decoding = 'async';
        img.src = fullSrc;
        const ready = () => live && setFullReady(fullSrc);
        if (img.decode) img.decode().then(ready, () => {});
        else img.onload = ready;
        return () => {
            live = false;
        };
    }, [fullSrc]);
    return fullReady;
}

// The zoom and display operations, for the bar and for the window's keys through the handle.
function useViewerHandle(
    ref: ForwardedRef<ViewerHandle>,
    now: RefObject<StageNow>,
    setView: Dispatch<SetStateAction<View>>,
    setFlipped: Dispatch<SetStateAction<boolean>>,
    setTurns: Dispatch<SetStateAction<number>>,
) {
    const zoomStep = useCallback((step: 1 | -1) => {
        const n = now.current;
        setView(stepView(n.view, n.stage, n.base, n.p.viewerDefaultSize, step));
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    const flip = useCallback(() => {
        if (now.current.mode === 'view') setFlipped((f) => !f);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    const rotate = useCallback(() => {
        if (now.current.mode === 'view') setTurns((r) => (r + 1) % 4);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    useImperativeHandle(
        ref,
        () => ({
            zoomStep,
            zoom100: () => setView(ACTUAL),
            fit: () => setView(FIT),
            flip,
            rotate,
        }),
        // eslint-disable-next-line react-hooks/exhaustive-deps
        [zoomStep, flip, rotate],
    );
    return { zoomStep, flip, rotate };
}

function ViewerNotices({ t, failed, notice }: { t: ReturnType<typeof useT>; failed: boolean; notice: string | null }) {
    return (
        <div className="vw-notices" role="status">
            {failed && <div className="vw-notice vw-failed">{t('iw.failed')}</div>}
            {notice && <div className="vw-notice">{notice}</div>}
        </div>
    );
}

// The address the stage shows. Zoomed past the screen view (at 100 % a camera's picture is larger
// than any screen), the picture's own pixels are fetched and decoded aside, and take the screen
// view's place once they are ready, so the stage never goes blank in between.
function useStageSource(vi: ViewerItem, kind: string, shownSide: number, loaded: boolean, longSide: number, ratio: number) {
    const stageSide = longSide > 0 ? longSide : 2560;
    const screenSrc = screenUrl(vi, stageSide, ratio);
    const fullSrc = kind === 'picture' && loaded ? fullSizeUrl(vi, shownSide * ratio, screenSide(stageSide, ratio)) : null;
    const fullReady = useDecoded(fullSrc);
    return fullSrc !== null && fullReady === fullSrc ? fullSrc : screenSrc;
}
