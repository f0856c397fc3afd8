// @vitest-environment node
import { expect, it } from 'vitest';
import { clampEdge } from './pixelEdge';

it.each([
    ['', 16],
    ['5', 16],
    ['99999', 20000],
    ['1a2b0', 120],
    ['2560', 2560],
])('edge field %j → %d', (text, n) => expect(clampEdge(text)).toBe(n));
