// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { MemoryTransport } from '../transport';
import { windowKind } from './route';

describe('window kind', () => {
    it.each([
        ['item-3', 'item-3', 'item'],
        ['pinterest', 'pinterest-side', 'pinterestSide'],
        ['pin-1', 'pin-1', 'pin'],
        ['pin-', 'pin-', 'pin'],
        ['main', 'main', 'main'],
        ['pinned', 'pinned', 'main'],
        ['pinterest', 'pinterest-web', 'main'],
        ['something', 'else', 'main'],
    ])('in the shell, window %s / web view %s shows %s', (win, view, kind) => {
        expect(windowKind(new MemoryTransport(true, win, view), '?item=1')).toBe(kind);
    });

    it('counts a label that cannot be read as no match', () => {
        const t = new MemoryTransport(true);
        t.windowLabel = () => {
            throw new Error('gone');
        };
        t.webviewLabel = () => {
            throw new Error('gone');
        };
        expect(windowKind(t, '')).toBe('main');
    });

    it.each([
        ['?item=4', 'item'],
        ['?pinterestSide', 'pinterestSide'],
        ['?pin=1', 'pin'],
        ['?pin&item', 'item'],
        ['', 'main'],
        ['?other=1', 'main'],
    ])('in a plain browser, %j shows %s', (search, kind) => {
        expect(windowKind(new MemoryTransport(false, 'item-1'), search)).toBe(kind);
    });
});
