// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { memoryStorage as memory } from '../testing/memoryStorage';
import { loops, positionKey, readPosition, resumeAt, writePosition } from './videoPosition';

const broken = {
    getItem: () => {
        throw new Error('denied');
    },
    setItem: () => {
        throw new Error('full');
    },
    removeItem: () => {
        throw new Error('denied');
    },
} as unknown as Storage;

describe('video positions', () => {
    it.each([
        [5.126, 31, '5.13'],
        [30, 31, '30.00'],
        [5, Number.NaN, '5.00'],
        [5, Number.POSITIVE_INFINITY, '5.00'],
        [0.5, 31, null],
        [30.5, 31, null],
        [Number.NaN, 31, null],
        [Number.POSITIVE_INFINITY, 31, null],
    ])('pausing at %s of %s stores %s', (t, d, stored) => {
        const s = memory();
        s.setItem('k', '12.00');
        writePosition('k', t, d, s);
        expect(s.getItem('k')).toBe(stored);
    });

    it.each([
        ['5.00', 5],
        ['0', null],
        ['-3', null],
        ['Infinity', null],
        ['abc', null],
        [null, null],
    ])('reads %s as %s', (raw, want) => {
        const s = memory();
        if (raw !== null) s.setItem('k', raw);
        expect(readPosition('k', s)).toBe(want);
    });

    it('treats a storage that throws as empty and never throws itself', () => {
        expect(readPosition('k', broken)).toBeNull();
        expect(() => writePosition('k', 5, 31, broken)).not.toThrow();
        expect(() => writePosition('k', 0, 31, broken)).not.toThrow();
    });

    it('keeps the positions of two libraries with the same item id apart', () => {
        const s = memory();
        writePosition(positionKey('lib-a', 3), 5, 31, s);
        writePosition(positionKey('lib-b', 3), 12, 31, s);
        expect(readPosition(positionKey('lib-a', 3), s)).toBe(5);
        expect(readPosition(positionKey('lib-b', 3), s)).toBe(12);
        expect(positionKey('lib-a', 3)).toBe('kesta.video.pos.lib-a.3');
    });

    it.each([
        [10, 10.5, null],
        [5, 31, 5],
        [5, Number.NaN, null],
        [null, 31, null],
    ])('resumes a stored %s on a %s s video at %s', (stored, d, want) => {
        expect(resumeAt(stored, d)).toBe(want);
    });

    it.each([
        [true, 30, true],
        [true, 31, false],
        [true, Number.NaN, false],
        [true, Number.POSITIVE_INFINITY, false],
        [false, 10, false],
    ])('with looping of short clips %s a %s s video loops: %s', (on, d, want) => {
        expect(loops(on, d)).toBe(want);
    });
});
