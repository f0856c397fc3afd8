// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { clientMessage, type MessageKind } from './message';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});

const URL = 'https://dorsk.example/g/lan-minh';

describe('clientMessage', () => {
    it.each<[string, MessageKind, string | null, string[], string[]]>([
        ['plain with code', { kind: 'plain' }, 'ab12', [URL, 'ab12'], []],
        ['plain without code', { kind: 'plain' }, null, [URL], ['code']],
        ['fixed with code', { kind: 'fixed', n: 1200 }, 'ab12', [URL, 'ab12', '1,200'], []],
        ['fixed without code', { kind: 'fixed', n: 30 }, '', [URL, '30'], ['code']],
        ['final with code', { kind: 'final' }, 'ab12', [URL, 'ab12', 'finished'], []],
        ['final without code', { kind: 'final' }, null, [URL, 'finished'], ['code']],
    ])('%s', (_what, kind, code, has, hasNot) => {
        const text = clientMessage(URL, code, kind);
        for (const part of has) expect(text).toContain(part);
        for (const part of hasNot) expect(text.toLowerCase()).not.toContain(part);
        expect(text).not.toMatch(/\{\w+\}/);
    });

    it('speaks Vietnamese first', () => {
        setLanguage('vi');
        expect(clientMessage(URL, 'ab12')).toContain('Mã truy cập: ab12');
    });
});
