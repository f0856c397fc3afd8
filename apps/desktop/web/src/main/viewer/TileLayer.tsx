// A large picture's own pixels over its screen view, in the tiles the stage shows. The tiles
// inside the stage come first; once they have all arrived, the ring around them is fetched too
// and from then on always (drawn outside the stage, where nothing shows), so a pan finds its next
// tiles ready. A tile the backend refuses hands the picture back to the whole-picture path. Mount
// one per picture (keyed by the item).
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { TILE_SIDE, tilesInView, type Tile, type TileView } from './tiles';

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
            performance.measure?.(PAN_FILL, { start: p.at, end: performance.now(), detail: { tiles: shown, waited: p.waited } });
        });
    }, [ready, pan?.seq, shown]);
}

const keyOf = (t: Tile) => `${t.col}-${t.row}`;

export function TileLayer(props: Props) {
    const { id, version, box, picture, pixelated, transform, pan, onFailed } = props;
    const { visible, ring } = tilesInView(props);
    const [loaded, setLoaded] = useState<ReadonlySet<string>>(() => new Set());
    const [primed, setPrimed] = useState(false);
    const ready = visible.every((t) => loaded.has(keyOf(t)));
    usePanFill(pan, ready, visible.length, visible.filter((t) => !loaded.has(keyOf(t))).length);
    useEffect(() => {
        if (ready) setPrimed(true);
    }, [ready]);
    const drawn = primed || ready ? [...visible, ...ring] : visible;
    const k = box.width / picture.w;
    return (
        <div
            className="vw-tiles"
            data-tiles={visible.length}
            data-ready={ready ? 'true' : 'false'}
            style={{
                width: box.width,
                height: box.height,
                left: `calc(50% - ${box.width / 2}px + ${box.offsetX}px)`,
                top: `calc(50% - ${box.height / 2}px + ${box.offsetY}px)`,
                transform: transform || undefined,
                imageRendering: pixelated ? 'pixelated' : undefined,
            }}
        >
            {drawn.map((t) => {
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
                        src={api.tileUrl({ id, col: t.col, row: t.row, version })}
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
