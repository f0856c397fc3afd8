// Which tiles of a large picture the stage shows. Above TILED_PIXELS the viewer draws the picture's
// own pixels in squares of TILE_SIDE fetched from the preview scheme, over its screen view: only
// the squares inside the stage, nearest the centre first, and then the ring of one screen around
// them (at most RING_MAX, nearest first), so that a pan of a screen finds its squares ready. Once
// the view has moved, the ring reaches a second screen ahead the way it went, and what lies ahead
// comes first: a studio pans across a picture in one direction more than it turns back.
// Neighbours in that order sit in different rows of squares where they can: the backend decodes a
// row of squares together, so two requests served at once then decode two rows in parallel
// instead of one waiting for the other.

export const TILE_SIDE = 512;
// The backend shows pictures of more pixels than this in tiles, and whole below it.
export const TILED_PIXELS = 40_000_000;
export const RING_MAX = 64;

export interface Tile {
    col: number;
    row: number;
}

export interface TileView {
    // The stage's size in CSS pixels.
    stage: { w: number; h: number };
    // The unturned picture's box on the stage (CSS pixels), centred and then moved by the offsets.
    box: { width: number; height: number; offsetX: number; offsetY: number };
    // Quarter turns clockwise and the mirror, drawn about the box's centre.
    turns: number;
    flipped: boolean;
    // The picture's own size, upright.
    picture: { w: number; h: number };
    // The way the view last moved over the picture (each -1, 0 or 1), in its own pixels' axes.
    heading?: { x: number; y: number };
}

// Whether a picture of this stored size is shown in tiles at its own pixels.
export function tiledSize(width: number | null | undefined, height: number | null | undefined): boolean {
    return (width ?? 0) > 0 && (height ?? 0) > 0 && (width ?? 0) * (height ?? 0) > TILED_PIXELS;
}

// The picture the backend tiles for an item of this stored (upright) size. A DNG stores its
// mosaic's size while its development makes one pixel of each 2 × 2 block, so its tiles are of a
// picture half as large each way, drawn over the same box.
export function tiledPicture(ext: string, stored: { w: number; h: number }): { w: number; h: number } {
    if (ext.toLowerCase() !== 'dng') return stored;
    return { w: Math.floor(stored.w / 2), h: Math.floor(stored.h / 2) };
}

export function gridOf(picture: { w: number; h: number }): { cols: number; rows: number } {
    return { cols: Math.ceil(picture.w / TILE_SIDE), rows: Math.ceil(picture.h / TILE_SIDE) };
}

// A stage point in the unturned box's own pixels of the picture.
function toPicture(v: TileView, x: number, y: number): [number, number] {
    const cx = v.stage.w / 2 + v.box.offsetX;
    const cy = v.stage.h / 2 + v.box.offsetY;
    let dx = x - cx;
    let dy = y - cy;
    // Undo the turn, then the mirror (drawn as "rotate(...) scaleX(-1)").
    for (let i = 0; i < ((v.turns % 4) + 4) % 4; i++) [dx, dy] = [dy, -dx];
    if (v.flipped) dx = -dx;
    return [((dx + v.box.width / 2) * v.picture.w) / v.box.width, ((dy + v.box.height / 2) * v.picture.h) / v.box.height];
}

// Nearest first, but never two of one row back to back while another row has a tile left.
function apartByRow(sorted: Tile[]): Tile[] {
    const left = [...sorted];
    const out: Tile[] = [];
    while (left.length > 0) {
        const prev = out.at(-1);
        const i = Math.max(0, left.findIndex((t) => t.row !== prev?.row));
        out.push(...left.splice(i, 1));
    }
    return out;
}

// The stage's centre in the picture's own pixels, for telling which way the view moves.
export function centreOf(v: TileView): [number, number] {
    return toPicture(v, v.stage.w / 2, v.stage.h / 2);
}

// The tiles the stage shows, nearest its centre first, and the ring of a screen around them (and
// of two screens ahead of the heading, what lies ahead counted at half its distance).
export function tilesInView(v: TileView): { visible: Tile[]; ring: Tile[] } {
    if (v.box.width <= 0 || v.box.height <= 0 || v.picture.w <= 0 || v.picture.h <= 0) return { visible: [], ring: [] };
    const corners = [
        toPicture(v, 0, 0),
        toPicture(v, v.stage.w, 0),
        toPicture(v, 0, v.stage.h),
        toPicture(v, v.stage.w, v.stage.h),
    ];
    const xs = corners.map((c) => c[0]);
    const ys = corners.map((c) => c[1]);
    const { cols, rows } = gridOf(v.picture);
    const c0 = Math.max(0, Math.floor(Math.min(...xs) / TILE_SIDE));
    const c1 = Math.min(cols - 1, Math.ceil(Math.max(...xs) / TILE_SIDE) - 1);
    const r0 = Math.max(0, Math.floor(Math.min(...ys) / TILE_SIDE));
    const r1 = Math.min(rows - 1, Math.ceil(Math.max(...ys) / TILE_SIDE) - 1);
    if (c0 > c1 || r0 > r1) return { visible: [], ring: [] };
    const [mx, my] = toPicture(v, v.stage.w / 2, v.stage.h / 2);
    const far = (t: Tile) => Math.hypot((t.col + 0.5) * TILE_SIDE - mx, (t.row + 0.5) * TILE_SIDE - my);
    const visible: Tile[] = [];
    for (let row = r0; row <= r1; row++) for (let col = c0; col <= c1; col++) visible.push({ col, row });
    visible.sort((a, b) => far(a) - far(b));
    const spanX = Math.max(...xs) - Math.min(...xs);
    const spanY = Math.max(...ys) - Math.min(...ys);
    const hx = Math.sign(v.heading?.x ?? 0);
    const hy = Math.sign(v.heading?.y ?? 0);
    const rc0 = Math.max(0, Math.floor((Math.min(...xs) - spanX * (hx < 0 ? 2 : 1)) / TILE_SIDE));
    const rc1 = Math.min(cols - 1, Math.ceil((Math.max(...xs) + spanX * (hx > 0 ? 2 : 1)) / TILE_SIDE) - 1);
    const rr0 = Math.max(0, Math.floor((Math.min(...ys) - spanY * (hy < 0 ? 2 : 1)) / TILE_SIDE));
    const rr1 = Math.min(rows - 1, Math.ceil((Math.max(...ys) + spanY * (hy > 0 ? 2 : 1)) / TILE_SIDE) - 1);
    const ahead = (t: Tile) => {
        const dx = (t.col + 0.5) * TILE_SIDE - mx;
        const dy = (t.row + 0.5) * TILE_SIDE - my;
        return Math.hypot(dx * (dx * hx > 0 ? 0.5 : 1), dy * (dy * hy > 0 ? 0.5 : 1));
    };
    const ring: Tile[] = [];
    for (let row = rr0; row <= rr1; row++)
        for (let col = rc0; col <= rc1; col++) {
            const inside = row >= r0 && row <= r1 && col >= c0 && col <= c1;
            if (!inside) ring.push({ col, row });
        }
    ring.sort((a, b) => ahead(a) - ahead(b));
    return { visible: apartByRow(visible), ring: apartByRow(ring.slice(0, RING_MAX)) };
}
