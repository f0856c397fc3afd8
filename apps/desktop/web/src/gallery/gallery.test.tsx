import { fireEvent, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import { makeItems } from '../model/testSupport';
import type { Item } from '../model/useItemList';
import { CARD_CACHE_LIMIT, cardCacheSize, cardData, clearCardData } from './cardData';
import { Gallery, type GalleryProps } from './Gallery';
import { place, verticalNeighbor, visible } from './layout';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    clearCardData();
});

describe('placement', () => {
    it('grid: columns follow the zoom arithmetic and rows are drawn only in view', () => {
        const p = place(makeItems(25000), 'grid', 170, 1034, 0);
        const tops = new Set(p.boxes.slice(0, 10).map((b) => b.top));
        expect(p.boxes.filter((b) => b.top === p.boxes[0].top)).toHaveLength(5);
        expect(tops.size).toBe(2);
        const shown = visible(p, 10000, 10800);
        expect(shown.length).toBeGreaterThan(0);
        expect(shown.length).toBeLessThan(60);
        expect(shown[0].index % 5).toBe(0);
    });

    it('justified rows fill the width except the last; list rows stack', () => {
        const items: Item[] = makeItems(7).map((it) => ({ ...it, width: 300, height: 200 }));
        const p = place(items, 'justified', 200, 1034, 0);
        const first = p.boxes.filter((b) => b.top === p.boxes[0].top);
        const right = first[first.length - 1].left + first[first.length - 1].width;
        expect(right).toBeCloseTo(17 + 1000, 0);
        expect(p.boxes[p.boxes.length - 1].height).toBe(200);
        const l = place(items, 'list', 200, 1034, 0);
        expect(l.boxes.map((b) => b.top)).toEqual([0, 28, 56, 84, 112, 140, 168]);
    });

    it('waterfall puts each card under the shortest column; neighbours stay in the column', () => {
        const items: Item[] = [
            { id: 1, width: 100, height: 300 },
            { id: 2, width: 100, height: 100 },
            { id: 3, width: 100, height: 100 },
        ];
        const p = place(items, 'waterfall', 480, 1034, 0);
        expect(p.boxes[2].left).toBe(p.boxes[1].left);
        expect(verticalNeighbor(p, 1, 1)).toBe(2);
        expect(verticalNeighbor(p, 2, -1)).toBe(1);
    });
});

describe('card data', () => {
    it('reads once per item and detail key, forgets failures and empties past the limit', async () => {
        const fetch = vi.fn(async (id: number) => ({ tags: ['a', 3], note: `n${id}` }));
        expect(await cardData(1, 0, fetch)).toEqual({ tags: ['a'], note: 'n1' });
        await cardData(1, 0, fetch);
        await cardData(1, 1, fetch);
        expect(fetch).toHaveBeenCalledTimes(2);
        const failing = vi.fn().mockRejectedValueOnce('x').mockResolvedValue({ tags: [] });
        expect(await cardData(2, 0, failing)).toBeNull();
        expect(await cardData(2, 0, failing)).toEqual({ tags: [], note: '' });
        clearCardData();
        for (let i = 0; i <= CARD_CACHE_LIMIT; i++) void cardData(100 + i, 0, fetch);
        expect(cardCacheSize()).toBe(CARD_CACHE_LIMIT + 1);
        void cardData(99999, 0, fetch);
        expect(cardCacheSize()).toBe(1);
    });
});

function props(over: Partial<GalleryProps> = {}): GalleryProps {
    return {
        items: makeItems(3),
        layout: 'grid',
        zoom: 170,
        showName: true,
        showInfo: true,
        showAnno: false,
        infoField: 'size',
        gridFill: false,
        listCols: ['rating', 'size'],
        sort: 'size',
        asc: false,
        showExt: true,
        showExtLabel: false,
        selected: new Set([2]),
        detailKey: 0,
        emptyText: 'Nothing found',
        onItemClick: vi.fn(),
        onDoubleClick: vi.fn(),
        onBackgroundClick: vi.fn(),
        onBoxSelect: vi.fn(),
        onContextMenu: vi.fn(),
        onDragStart: vi.fn(),
        onZoomStep: vi.fn(),
        onSort: vi.fn(),
        onListCols: vi.fn(),
        ...over,
    };
}

describe('Gallery', () => {
    it('draws cards with name, info and badge and reports what happens on them', () => {
        const p = props({ items: makeItems(3).map((i) => ({ ...i, ext: 'jpg', size: 2048 })) });
        const { container } = render(<Gallery {...p} />);
        const cards = container.querySelectorAll('.g-card');
        expect(cards).toHaveLength(3);
        expect(cards[1].classList.contains('selected')).toBe(true);
        expect(cards[0].querySelector('.g-name')!.textContent).toBe('p1.jpg');
        expect(cards[0].querySelector('.g-info')!.textContent).toBe('2.00 KB');
        expect(cards[0].querySelector('.g-ext')!.textContent).toBe('JPG');
        fireEvent.click(cards[2], { shiftKey: true });
        expect(p.onItemClick).toHaveBeenCalledWith(2, expect.objectContaining({ shiftKey: true }));
        fireEvent.doubleClick(cards[0]);
        expect(p.onDoubleClick).toHaveBeenCalledWith(0);
        fireEvent.contextMenu(cards[1], { clientX: 5, clientY: 6 });
        expect(p.onContextMenu).toHaveBeenCalledWith(1, { x: 5, y: 6 });
        fireEvent.wheel(container.querySelector('.gallery')!, { deltaY: -10, ctrlKey: true });
        expect(p.onZoomStep).toHaveBeenCalledWith(1);
    });

    it('puts the stack count on a stack’s top; its click opens the stack and does not select', () => {
        const p = props({ items: makeItems(3), stacks: new Map([[2, 4]]), onOpenStack: vi.fn() });
        const { container } = render(<Gallery {...p} />);
        const badges = container.querySelectorAll('.g-stack');
        expect(badges).toHaveLength(1);
        expect(badges[0].closest('.g-card')?.getAttribute('data-id')).toBe('2');
        expect(badges[0].textContent).toBe('4');
        expect((badges[0] as HTMLElement).title).toBe(translate('ai.stackTip', { n: 4 }));
        fireEvent.click(badges[0]);
        expect(p.onOpenStack).toHaveBeenCalledWith(1);
        expect(p.onItemClick).not.toHaveBeenCalled();
    });

    it('shows the empty text; in the list layout, sorts by column header', () => {
        const empty = render(<Gallery {...props({ items: [] })} />);
        expect(empty.container.querySelector('.g-empty')!.textContent).toBe('Nothing found');
        const p = props({ layout: 'list' });
        const { container } = render(<Gallery {...p} />);
        const heads = [...container.querySelectorAll('.g-head .g-col')].map((c) => c.textContent);
        // Fixed column order, whatever the stored order.
        expect(heads).toEqual(['Title', 'Rating', 'File Size▼']);
        fireEvent.click(container.querySelectorAll('.g-head .g-col')[1]);
        expect(p.onSort).toHaveBeenCalledWith('rating');
        expect(container.querySelectorAll('.g-row')).toHaveLength(3);
    });

    // Grid cards and list rows alike: the label's dot, the rating's stars, the date in the one form.
    it.each(['grid', 'list'] as const)('%s: colour labels, ratings and dates show; the magnifier only with hover zoom', (layout) => {
        const items: Item[] = makeItems(3).map((i, n) => ({
            ...i,
            rating: n + 2,
            label: ['red', 'teal', null][n],
            mtimeMs: new Date(2024, 4, 1 + n, 9, 5).getTime(),
        }));
        const row = layout === 'list' ? '.g-row' : '.g-card';
        const over = { items, layout, infoField: 'dateModified' as const, listCols: ['rating', 'dateModified'] as const };
        const { container, unmount } = render(<Gallery {...props({ ...over, listCols: [...over.listCols] })} />);
        const cells = [...container.querySelectorAll(row)];
        const dot = cells[0].querySelector<HTMLElement>('.g-label')!;
        expect(dot.dataset.label).toBe('red');
        expect(dot.title).toBe('Red');
        // A name the library does not accept draws nothing, as does no label.
        expect(cells[1].querySelector('.g-label')).toBeNull();
        expect(cells[2].querySelector('.g-label')).toBeNull();
        const dated = layout === 'list' ? '.g-col-dateModified' : '.g-info';
        expect(cells[0].querySelector(dated)!.textContent).toBe('2024/05/01 09:05');
        if (layout === 'list') expect(cells[1].querySelector('.g-col-rating')!.textContent).toBe('★★★');
        expect(container.querySelector('.g-zoom')).toBeNull();
        unmount();
        const zoomed = render(<Gallery {...props({ ...over, listCols: [...over.listCols], hoverZoom: true })} />);
        expect(zoomed.container.querySelectorAll(`${row} .g-zoom`)).toHaveLength(3);
    });

    // On a 2x screen a 200 px tile covers 400 device pixels: asked as the 512 thumbnail, not the
    // 256 one that would be drawn soft; list rows likewise.
    it.each([
        [1, 'grid', 256],
        [2, 'grid', 512],
        [3, 'grid', 1024],
        [1, 'list', 256],
        [5, 'list', 512],
    ] as const)('at device pixel ratio %d a %s thumbnail is asked as %i', (ratio, layout, size) => {
        const saved = window.devicePixelRatio;
        Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: ratio });
        try {
            const { container } = render(<Gallery {...props({ layout, zoom: 200 })} />);
            const sizes = [...container.querySelectorAll('img')].map((img) => new URL(img.getAttribute('src')!, 'http://x/').searchParams.get('s'));
            expect(sizes.length).toBeGreaterThan(0);
            expect(new Set(sizes)).toEqual(new Set([String(size)]));
        } finally {
            Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: saved });
        }
    });
});
