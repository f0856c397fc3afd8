// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import { memoryStorage } from '../testing/memoryStorage';
import { createNoticeStore, isErrorText, loadNotices, noticeAge, noticeText, unreadCount, MAX_NOTICES, NOTICES_KEY, SEEN_KEY } from './store';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});

describe('loading the stored list', () => {
    it('drops malformed entries, keeps the rest, and keeps key and params only in their own types', () => {
        const stored = [
            { id: 5, text: 'kept', at: 100, error: true, key: 'app.libDeleted', params: { name: 'A' } },
            { id: 4, text: 7, at: 90 },
            { id: 3, text: 'no time' },
            { id: 'x', text: 'string id', at: 80 },
            null,
            'text',
            { id: 2, text: 'odd extras', at: 70, error: 'yes', key: 12, params: ['a'] },
        ];
        const s = loadNotices(memoryStorage({ [NOTICES_KEY]: JSON.stringify(stored), [SEEN_KEY]: '95' }));
        expect(s.seen).toBe(95);
        expect(s.entries).toEqual([
            { id: 5, text: 'kept', at: 100, error: true, key: 'app.libDeleted', params: { name: 'A' } },
            { id: 2, text: 'odd extras', at: 70, error: false },
        ]);
    });

    it.each([
        ['a list that is not JSON', '{oops', '12', 0],
        ['a list that is no array', '{"id":1,"text":"a","at":1}', '12', 12],
        ['a seen time that is no number', '[{"id":1,"text":"a","at":1}]', 'later', 0],
    ])('%s reads as empty', (_case, list, seen, expectedSeen) => {
        const s = loadNotices(memoryStorage({ [NOTICES_KEY]: list, [SEEN_KEY]: seen }));
        expect(s.entries).toHaveLength(list.startsWith('[') ? 1 : 0);
        expect(s.seen).toBe(expectedSeen);
    });

    it('reads unreachable storage as empty and cuts a long list to the newest 100', () => {
        const throwing = { ...memoryStorage(), getItem: () => { throw new Error('denied'); } } as Storage;
        expect(loadNotices(throwing)).toEqual({ entries: [], seen: 0 });
        const long = Array.from({ length: 130 }, (_, i) => ({ id: 130 - i, text: `n${130 - i}`, at: 130 - i }));
        const s = loadNotices(memoryStorage({ [NOTICES_KEY]: JSON.stringify(long) }));
        expect(s.entries).toHaveLength(MAX_NOTICES);
        expect(s.entries[0].id).toBe(130);
    });

    it('gives new entries ids after the largest loaded one, and survives a refused write', () => {
        const storage = memoryStorage({ [NOTICES_KEY]: JSON.stringify([{ id: 3, text: 'a', at: 1 }, { id: 41, text: 'b', at: 2 }]) });
        const store = createNoticeStore(storage, () => 1000);
        expect(store.add('next')!.id).toBe(42);
        storage.setItem = () => {
            throw new Error('quota');
        };
        expect(store.add('after quota')!.id).toBe(43);
        expect(store.getState().entries.map((e) => e.text)).toEqual(['after quota', 'next', 'a', 'b']);
    });
});

describe('adding, clearing, seeing', () => {
    it('puts new entries first, trims, skips empty texts, pushes the oldest out at 101, and stores without actions', () => {
        const storage = memoryStorage();
        let now = 0;
        const store = createNoticeStore(storage, () => ++now);
        const run = () => {};
        for (let i = 1; i <= MAX_NOTICES; i++) store.add(`  message ${i}  `, i === MAX_NOTICES ? { label: 'Show', run } : undefined);
        expect(store.add('   ')).toBeNull();
        expect(store.getState().entries).toHaveLength(MAX_NOTICES);
        expect(store.getState().entries.at(-1)!.text).toBe('message 1');
        store.add('message 101');
        const texts = store.getState().entries.map((e) => e.text);
        expect(texts).toHaveLength(MAX_NOTICES);
        expect(texts[0]).toBe('message 101');
        expect(texts).not.toContain('message 1');
        expect(store.getState().entries[1].action?.run).toBe(run);
        const saved = JSON.parse(storage.getItem(NOTICES_KEY)!) as Record<string, unknown>[];
        expect(saved[0]).toMatchObject({ text: 'message 101', at: 101, error: false });
        expect(saved.some((e) => 'action' in e)).toBe(false);
        // A fresh page sees the same list.
        expect(createNoticeStore(storage).getState().entries.map((e) => e.text)).toEqual(texts);
    });

    it('clearing all empties the list and marks everything seen; marking seen follows the newest entry', () => {
        let now = 500;
        const storage = memoryStorage();
        const store = createNoticeStore(storage, () => now);
        store.add('one');
        now = 600;
        store.add('two');
        expect(unreadCount(store.getState())).toBe(2);
        store.markSeen();
        expect(store.getState().seen).toBe(600);
        now = 700;
        store.add('three');
        expect(unreadCount(store.getState())).toBe(1);
        now = 900;
        store.clearAll();
        expect(store.getState()).toEqual({ entries: [], seen: 900 });
        expect(storage.getItem(SEEN_KEY)).toBe('900');
        store.remove(123);
        expect(store.getState().entries).toEqual([]);
    });

    it('keeps the dictionary key of a known text and shows it again in the language now chosen', () => {
        const store = createNoticeStore(memoryStorage(), () => 1);
        const entry = store.add(translate('app.libDeleted', { name: 'Test' }))!;
        expect(entry).toMatchObject({ text: 'Deleted library “Test”', key: 'app.libDeleted', params: { name: 'Test' }, error: false });
        setLanguage('vi');
        expect(noticeText(entry)).toBe('Đã xoá kho ảnh “Test”');
        // Without a key, or with one the dictionary does not know, the stored text stays.
        expect(noticeText({ ...entry, key: 'no.such.key' })).toBe('Deleted library “Test”');
        expect(noticeText({ id: 1, text: 'plain', at: 1, error: false })).toBe('plain');
    });
});

describe('error entries', () => {
    it.each([
        ['Could not delete the library: busy', true],
        ['Deleted library “Test”', false],
        ['Không thể mở', true],
        ['Lỗi: hết chỗ trống', true],
        ['Xuất ảnh thất bại', true],
        ['Không được phép', true],
        ['Upload FAILED', true],
        ["Can't read the card", true],
        ['The error log is empty', true],
        ['Failure report sent', false],
        ['Errors: none', false],
        ['Terror in the night', false],
        ['Exported 3 photos', false],
    ])('%j is an error: %s', (text, error) => {
        expect(isErrorText(text)).toBe(error);
    });
});

describe('ages', () => {
    const at = new Date(2024, 2, 7, 9, 5).getTime();
    it.each([
        [59, 'Just now'],
        [-30, 'Just now'],
        [61, '1 min ago'],
        [3599, '59 min ago'],
        [7200, '2 h ago'],
        [86399, '23 h ago'],
    ])('%i s → %s', (secs, text) => {
        expect(noticeAge(at, at + secs * 1000)).toBe(text);
    });

    it('is the local date in the form of every view from a day on', () => {
        expect(noticeAge(at, at + 2 * 86400 * 1000)).toBe('2024/03/07');
    });
});
