// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { buildChapters, chapterSpan, oneDay } from './chapters';
import { buildIndex } from './resultsIndex';
import { photo, weddingReply } from './resultsFixtures';

const t = (key: string) => key;
const at = (iso: string) => Date.parse(`${iso}Z`);

describe('chapters', () => {
    it('splits by scene in time order, timeless last, counting photos without their companions', () => {
        const idx = buildIndex([{ folderId: 4, reply: weddingReply() }], 'auto');
        const ch = buildChapters(idx);
        expect(ch.map((c) => [c.n, c.scene, c.count])).toEqual([
            [1, '4:1', 2],
            [2, '4:2', 2],
            [3, '4:0', 1],
        ]);
        expect(ch[0].ids).toEqual([10, 11, 12, 13]);
        expect(ch.map((c) => chapterSpan(c, oneDay(ch), t))).toEqual(['09:05', '10:05–10:40', 'ai.chapterNoTime']);
    });

    it('breaks ties of the first time by scene key', () => {
        const same = at('2026-03-01T08:00:00');
        const idx = buildIndex(
            [{ folderId: 1, reply: { photos: [photo(1, { scene: 3, capturedAtMs: same }), photo(2, { scene: 12, capturedAtMs: same })], groups: [] } }],
            'auto',
        );
        expect(buildChapters(idx).map((c) => c.scene)).toEqual(['1:12', '1:3']);
    });

    it.each([
        ['one day', [['2026-05-02T09:05:10', '2026-05-02T10:40:59']], ['09:05–10:40']],
        [
            'across two days, the end’s date only when it differs',
            [
                ['2026-12-31T23:50:00', '2027-01-01T00:20:00'],
                ['2027-01-01T10:00:00', '2027-01-01T10:30:00'],
            ],
            ['31/12 23:50–01/01 00:20', '01/01 10:00–10:30'],
        ],
        ['equal ends once', [['2026-05-02T09:05:00', '2026-05-02T09:05:40']], ['09:05']],
    ])('time spans: %s', (_name, spans, want) => {
        const photos = spans.flatMap(([a, b], i) => [
            photo(i * 2 + 1, { scene: i + 1, capturedAtMs: at(a) }),
            photo(i * 2 + 2, { scene: i + 1, capturedAtMs: at(b) }),
        ]);
        const ch = buildChapters(buildIndex([{ folderId: 1, reply: { photos, groups: [] } }], 'auto'));
        expect(ch.map((c) => chapterSpan(c, oneDay(ch), t))).toEqual(want);
    });
});
