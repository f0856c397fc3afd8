// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { tiledSize, tilesInView, type TileView } from './tiles';

// A 14204 × 10652 picture on a 1440 × 860 stage.
const view = (over: Partial<TileView> = {}): TileView => ({
    stage: { w: 1440, h: 860 },
    box: { width: 14204, height: 10652, offsetX: 0, offsetY: 0 },
    turns: 0,
    flipped: false,
    picture: { w: 14204, h: 10652 },
    ...over,
});
const keys = (ts: { col: number; row: number }[]) => ts.map((t) => `${t.col}-${t.row}`);
const sorted = (ts: { col: number; row: number }[]) => keys(ts).sort();

describe('tiles in view', () => {
    it('covers the stage at 100 %, nearest the centre first, with a screen around it', () => {
        // The middle (7102, 5326) shows x 6382..7822, y 4896..5756.
        const { visible, ring } = tilesInView(view());
        expect(visible[0]).toEqual({ col: 13, row: 10 });
        expect(sorted(visible)).toEqual(sorted([12, 13, 14, 15].flatMap((col) => [9, 10, 11].map((row) => ({ col, row })))));
        // A screen further each way: x 4942..9262 (columns 9 to 18), y 4036..6616 (rows 7 to 12).
        expect(ring).toHaveLength(10 * 6 - 12);
        expect(keys(ring)).not.toContain('13-10');
        expect(keys(ring)).toContain('9-7');
        expect(keys(ring)).toContain('18-12');
        // Nearest first: a tile beside the stage before one a screen away.
        expect(keys(ring).indexOf('16-10')).toBeLessThan(keys(ring).indexOf('18-12'));
    });

    it('reaches a second screen ahead of the way the view last moved, and asks for what lies ahead first', () => {
        // Moving right: the ring runs to x 7822 + 2 × 1440 (column 20) and still a screen back (column 9).
        const ring = keys(tilesInView(view({ heading: { x: 1, y: 0 } })).ring);
        expect(ring).toContain('20-10');
        expect(ring).not.toContain('21-10');
        expect(ring).toContain('9-10');
        expect(ring.indexOf('16-10')).toBeLessThan(ring.indexOf('11-10'));
        // Moving up, the rows above come first.
        const up = keys(tilesInView(view({ heading: { x: 0, y: -1 } })).ring);
        expect(up.indexOf('13-8')).toBeLessThan(up.indexOf('13-12'));
    });

    it('puts no two tiles of one row back to back while another row has tiles left', () => {
        const { visible, ring } = tilesInView(view());
        for (const list of [visible, ring]) {
            const rows = list.map((t) => t.row);
            const lastOfOnlyRow = rows.findIndex((_, i) => rows.slice(i).every((r) => r === rows[i]));
            for (let i = 1; i < lastOfOnlyRow; i++) expect(rows[i], keys(list).join(' ')).not.toBe(rows[i - 1]);
        }
        // Still nearest first across rows: the stage's middle row before its top and bottom rows' far ends.
        expect(keys(visible).slice(0, 3)).toEqual(['13-10', '13-9', '14-10']);
    });

    it('fetches at most 64 tiles around a stage that shows many', () => {
        const { visible, ring } = tilesInView(view({ box: { width: 14204 / 4, height: 10652 / 4, offsetX: 0, offsetY: 0 } }));
        expect(visible.length).toBeGreaterThan(40);
        expect(ring).toHaveLength(64);
    });

    it.each([
        ['panned to the top left corner', { box: { width: 14204, height: 10652, offsetX: 6382, offsetY: 4896 } }, ['0-0', '0-1', '1-0', '1-1', '2-0', '2-1']],
        ['at 200 %', { box: { width: 28408, height: 21304, offsetX: 0, offsetY: 0 } }, ['13-10', '13-9', '14-10', '14-9']],
        // Turned a quarter: the stage's 1440 across covers 1440 of the picture's rows (4606..6046)
        // and its 860 down 860 of the columns (6672..7532).
        ['turned a quarter', { turns: 1 }, ['13-8', '13-9', '13-10', '13-11', '14-8', '14-9', '14-10', '14-11']],
        // Mirrored, the box moved right shows more of the picture's right side (x 7382..8822).
        ['mirrored and moved right', { flipped: true, box: { width: 14204, height: 10652, offsetX: 1000, offsetY: 0 } }, [14, 15, 16, 17].flatMap((c) => [`${c}-9`, `${c}-10`, `${c}-11`])],
    ] as const)('%s', (_, over, wanted) => {
        expect(sorted(tilesInView(view(over as Partial<TileView>)).visible)).toEqual([...wanted].sort());
    });

    it('has nothing to show off the picture or before it is measured', () => {
        expect(tilesInView(view({ box: { width: 14204, height: 10652, offsetX: 20000, offsetY: 0 } })).visible).toEqual([]);
        expect(tilesInView(view({ box: { width: 0, height: 0, offsetX: 0, offsetY: 0 } })).visible).toEqual([]);
    });

    it.each([
        [12000, 8000, true],
        [8000, 5000, false],
        [null, 9000, false],
    ])('%s × %s is tiled: %s', (w, h, tiled) => {
        expect(tiledSize(w, h)).toBe(tiled);
    });
});
