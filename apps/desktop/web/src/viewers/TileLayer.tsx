// A large picture's own pixels over its screen view, in the tiles the stage shows. The tiles
// inside the stage are asked for at once, first; once they are drawn, the ring around them
// follows, a few requests at a time and what lies ahead of the pan first, so that a request for a
// tile a pan has just brought in never queues behind many the stage does not show yet (the
// browser keeps six requests open to a host). A tile once asked for stays until it has arrived,
// and one that has left the ring then goes (the browser keeps its bytes). A tile the backend
// refuses hands the picture back to the whole-picture path. Mount one per picture (keyed by the
// item).
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { TILE_SIDE, centreOf, tilesInView, type Tile, type TileView } from './tiles';
import './viewers.css';

// The end of the latest pan (a drag let go, a turn of the wheel), counted, at performance.now().
export interface PanEnd {
    seq: number;
    at: number;
}

// What the layer measures of each pan once every tile the stage then shows is drawn, from the
// pan's end: a performance measure a check or a benchmark reads (its detail: the tiles shown and
// how many of them were not drawn yet when the pan ended).
export const PAN_FILL = 'kesta-pan-fill';

interface Props extends TileView {
    id: number;
    version: number;
    pixelated: boolean;
    transform: string;
    pan?: PanEnd;
    // The address of a tile, where the window's own session asks for it (an item window's).
    tileSrc?: (t: Tile) => string;
    onFailed(): void;
}

// Times each pan from its end to the stage's tiles all drawn, at the frame that shows them.
function usePanFill(pan: PanEnd | undefined, ready: boolean, shown: number, waiting: number) {
    const pending = useRef<{ at: number; waited: number } | null>(null);
    useLayoutEffect(() => {
        if (pan && pan.seq > 0) pending.current = { at: pan.at, waited: waiting };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [pan?.seq]);
    useEffect(() => {
        const p = pending.current;
        if (!ready || !p || typeof performance === 'undefined' || typeof requestAnimationFrame === 'undefined') return;
        pending.current = null;
        requestAnimationFrame(() => {
            try {
                performance.measure?.(PAN_FILL, { start: p.at, end: performance.now(), detail: { tiles: shown, waited: p.waited } });
            } catch {
                // A web engine without measures that take their times: the viewer just goes untimed.
            }
        });
    }, [ready, pan?.seq, shown]);
}

const keyOf = (t: Tile) => `${t.col}-${t.row}`;

// Ring tiles asked for and not yet arrived, at most.
export const AHEAD_IN_FLIGHT = 4;

// The way the stage's centre last moved over the picture, held while the view stands still.
function useHeading(v: TileView): { x: number; y: number } {
    const last = useRef<{ at: [number, number]; heading: { x: number; y: number } } | null>(null);
    const at = centreOf(v);
    const prev = last.current;
    if (!prev) {
        last.current = { at, heading: { x: 0, y: 0 } };
        return last.current.heading;
    }
    const dx = at[0] - prev.at[0];
    const dy = at[1] - prev.at[1];
    // A move of a few pixels (a turn of the picture's rounding) says nothing of the way.
    if (Math.hypot(dx, dy) < 8) return prev.heading;
    const heading = {
        x: Math.abs(dx) * 2 >= Math.abs(dy) ? Math.sign(dx) : 0,
        y: Math.abs(dy) * 2 >= Math.abs(dx) ? Math.sign(dy) : 0,
    };
    last.current = { at, heading };
    return heading;
}

// The tiles to have in the page now, the stage's first: every one it shows, those already asked
// for that are still wanted or still on their way, and while the stage's are all drawn, more of
// the ring up to AHEAD_IN_FLIGHT on their way.
function tilesToAsk(visible: Tile[], ring: Tile[], asked: readonly Tile[], loaded: ReadonlySet<string>, ready: boolean): Tile[] {
    const shown = new Set(visible.map(keyOf));
    const wanted = new Set(ring.map(keyOf));
    const kept = asked.filter((t) => !shown.has(keyOf(t)) && (wanted.has(keyOf(t)) || !loaded.has(keyOf(t))));
    const out = [...visible, ...kept];
    if (!ready) return out;
    const have = new Set(out.map(keyOf));
    let onTheWay = kept.filter((t) => !loaded.has(keyOf(t))).length;
    for (const t of ring) {
        if (onTheWay >= AHEAD_IN_FLIGHT) break;
        if (have.has(keyOf(t))) continue;
        out.push(t);
        if (!loaded.has(keyOf(t))) onTheWay++;
    }
    return out;
}

export function TileLayer(props: Props) {
    const { id, version, box, picture, pixelated, transform, pan, tileSrc, onFailed } = props;
    const heading = useHeading(props);
    const { visible, ring } = tilesInView({ ...props, heading });
    const [loaded, setLoaded] = useState<ReadonlySet<string>>(() => new Set());
    const ready = visible.every((t) => loaded.has(keyOf(t)));
    usePanFill(pan, ready, visible.length, visible.filter((t) => !loaded.has(keyOf(t))).length);
    const asked = useRef<readonly Tile[]>([]);
    const drawn = tilesToAsk(visible, ring, asked.current, loaded, ready);
    useLayoutEffect(() => {
        asked.current = drawn;
    });
    const prefetched = ready && ring.every((t) => loaded.has(keyOf(t)));
    const k = box.width / picture.w;
    return (
        <div
            className="vw-tiles"
            data-tiles={visible.length}
            data-ready={ready ? 'true' : 'false'}
            data-ahead={prefetched ? 'true' : 'false'}
            style={{
                width: box.width,
                height: box.height,
                left: `calc(50% - ${box.width / 2}px + ${box.offsetX}px)`,
                top: `calc(50% - ${box.height / 2}px + ${box.offsetY}px)`,
                transform: transform || undefined,
                imageRendering: pixelated ? 'pixelated' : undefined,
            }}
        >
            {drawn.map((t, i) => {
                const w = Math.min(TILE_SIDE, picture.w - t.col * TILE_SIDE);
                const h = Math.min(TILE_SIDE, picture.h - t.row * TILE_SIDE);
                const key = keyOf(t);
                return (
                    <img
                        key={key}
                        className="vw-tile"
                        data-tile={key}
                        alt=""
                        draggable={false}
                        decoding="async"
                        fetchPriority={i < visible.length ? 'high' : 'low'}
                        src={tileSrc ? tileSrc(t) : api.tileUrl({ id, col: t.col, row: t.row, version })}
                        style={{ left: t.col * TILE_SIDE * k, top: t.row * TILE_SIDE * k, width: w * k, height: h * k }}
                        onLoad={(e) => {
                            // Drawn once decoded, off the main thread where the browser can.
                            const done = () => setLoaded((s) => (s.has(key) ? s : new Set(s).add(key)));
                            const img = e.currentTarget;
                            if (img.decode) img.decode().then(done, done);
                            else done();
                        }}
                        onError={onFailed}
                    />
                );
            })}
        </div>
    );
}
