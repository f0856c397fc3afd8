import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { act, render } from '@testing-library/react';
import { createElement } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import {
    dictionaries,
    initLanguage,
    lookupShownText,
    resetI18nForTests,
    setLanguage,
    singularRepair,
    subscribeLanguage,
    translate,
    useLang,
    useT,
    PREFS_KEY,
    SHOWN_TEXT_LIMIT,
} from './index';

beforeEach(() => {
    resetI18nForTests();
    localStorage.clear();
});

describe('dictionaries', () => {
    // keys.txt: one namespace a line, "ns (count): rest, rest, ...", in dictionary order.
    const listed = readFileSync(resolve(process.cwd(), 'src/i18n/keys.txt'), 'utf8')
        .split('\n')
        .filter(Boolean)
        .flatMap((line) => {
            const m = /^(\w+) \((\d+)\): (.*)$/.exec(line);
            if (!m) throw new Error(`bad line: ${line}`);
            const rest = m[3].split(', ');
            expect(rest, m[1]).toHaveLength(Number(m[2]));
            return rest.map((r) => `${m[1]}.${r}`);
        });

    // The interface's keys and those of serve mode's page-drawn dialogs ("fd."), menu bar ("mbar.")
    // and notice of a stopped program ("gone."), each listed once.
    it('both hold the listed keys, each once, in the listed order', () => {
        expect(listed.length).toBeGreaterThan(0);
        expect(new Set(listed).size).toBe(listed.length);
        expect(Object.keys(dictionaries.en)).toEqual(listed);
        expect(Object.keys(dictionaries.vi)).toEqual(listed);
    });

    it('has a one-line, non-empty text for every key in both languages', () => {
        for (const lang of ['en', 'vi'] as const)
            for (const [k, v] of Object.entries(dictionaries[lang])) {
                expect(typeof v, k).toBe('string');
                expect(v.trim().length > 0 || k === 'lock.hint', `${lang} ${k}`).toBe(true);
                expect(v, k).not.toMatch(/\n/);
            }
    });

    it.each([
        ['lock.title', 'Zelvik Ateln is locked', 'Zelvik Ateln đang khoá'],
        ['lock.hint', 'Hint: ', 'Gợi ý: '],
        ['lock.wrong', 'Wrong password', 'Sai mật khẩu'],
        ['pw.err.io', 'Could not save the password: {err}', 'Không lưu được mật khẩu: {err}'],
        ['undo.undone', 'Undone: {what}', 'Đã hoàn tác: {what}'],
        ['scan.scanning', 'Scanning “{name}”: {seen} files', 'Đang quét “{name}”: {seen} tệp'],
        ['m.reveal', 'Show in Files', 'Hiện trong trình quản lý tệp'],
        ['toolbar.filter', 'Filter (Ctrl+Shift+F)', 'Bộ lọc (Ctrl+Shift+F)'],
    ])('%s reads as its view shows it', (key, enText, viText) => {
        expect(dictionaries.en[key]).toBe(enText);
        expect(dictionaries.vi[key]).toBe(viText);
    });

    // The program runs on the Linux desktop: no text names a Mac facility or writes a key as a
    // Mac symbol (hints say Ctrl, Alt, Shift, Super).
    it('names no Mac facility and no Mac key symbol', () => {
        const mac = /Finder|\bDock\b|System (Settings|Preferences)|macOS|this Mac|Keychain|[⌘⌥⇧⏎⌫⌦]|\bCmd\b|\bOption\b *[+(]/;
        for (const lang of ['en', 'vi'] as const)
            for (const [k, v] of Object.entries(dictionaries[lang])) expect(v, `${lang} ${k}`).not.toMatch(mac);
    });
});

describe('English singular repair', () => {
    it.each([
        ['1 photos', '1 photo'],
        ['11 photos', '11 photos'],
        ['2.1 photos', '2.1 photos'],
        ['0,1 files', '0,1 files'],
        ['1 item(s)', '1 item(s)'],
        ['1 selected items', '1 selected item'],
        ['1 entries', '1 entry'],
        ['Moved 1 Tags and 1 new folders', 'Moved 1 Tag and 1 new folder'],
        ['1 photographs', '1 photographs'],
        ['1  photos', '1  photos'],
        ['x1 photos', 'x1 photo'],
        ['21 photos', '21 photos'],
    ])('%j → %j', (input, out) => {
        expect(singularRepair(input)).toBe(out);
    });
});

describe('translate', () => {
    it('fills placeholders once and leaves unknown ones', () => {
        setLanguage('en');
        expect(translate('undo.undone', { what: 'rating' })).toBe('Undone: rating');
        expect(translate('undo.undone')).toBe('Undone: {what}');
        expect(translate('undo.undone', { what: '{what}' })).toBe('Undone: {what}');
        expect(translate('scan.importing', { done: 3 })).toBe('Importing 3 / {total}');
    });

    it('repairs English after 1 but never the Vietnamese text', () => {
        dictionaries.en['test.n'] = '{n} photos';
        dictionaries.vi['test.n'] = '{n} photos vi';
        try {
            setLanguage('en');
            expect(translate('test.n', { n: 1 })).toBe('1 photo');
            expect(translate('test.n', { n: 21 })).toBe('21 photos');
            setLanguage('vi');
            expect(translate('test.n', { n: 1 })).toBe('1 photos vi');
        } finally {
            delete dictionaries.en['test.n'];
            delete dictionaries.vi['test.n'];
        }
    });

    it('falls back to English (repaired) and then to the key', () => {
        dictionaries.en['test.only'] = '{n} items left';
        try {
            expect(translate('test.only', { n: 1 })).toBe('1 item left');
            expect(translate('no.such.key')).toBe('no.such.key');
            expect(translate('lock.wrong')).toBe('Sai mật khẩu');
        } finally {
            delete dictionaries.en['test.only'];
        }
    });

    it('remembers the last 500 distinct texts it produced', () => {
        setLanguage('en');
        const first = translate('undo.undone', { what: 'first' });
        expect(lookupShownText(first)).toEqual({ key: 'undo.undone', values: { what: 'first' } });
        // The same text again keeps its first entry and place.
        translate('undo.undone', { what: 'first' });
        for (let i = 1; i < SHOWN_TEXT_LIMIT; i++) translate('undo.undone', { what: `n${i}` });
        expect(lookupShownText(first)).toBeDefined();
        translate('undo.undone', { what: 'one more' });
        expect(lookupShownText(first)).toBeUndefined();
        expect(lookupShownText('Undone: n1')).toEqual({ key: 'undo.undone', values: { what: 'n1' } });
    });
});

describe('language', () => {
    it.each([
        [null, 'vi'],
        ['{"lang":"en"}', 'en'],
        ['{"lang":"EN"}', 'vi'],
        ['{"lang":"fr"}', 'vi'],
        ['not json', 'vi'],
        ['null', 'vi'],
    ])('stored %s starts in %s', (stored, lang) => {
        if (stored !== null) localStorage.setItem(PREFS_KEY, stored);
        expect(initLanguage()).toBe(lang);
        expect(document.documentElement.lang).toBe(lang);
    });

    it('calls listeners in order on a change only', () => {
        const calls: string[] = [];
        subscribeLanguage(() => calls.push('a'));
        const stop = subscribeLanguage(() => calls.push('b'));
        setLanguage('vi');
        expect(calls).toEqual([]);
        setLanguage('en');
        stop();
        setLanguage('vi');
        expect(calls).toEqual(['a', 'b', 'a']);
    });

    it('re-renders views that use the hooks', () => {
        function View() {
            const t = useT();
            const lang = useLang();
            return createElement('span', null, `${lang}:${t('lock.wrong')}`);
        }
        const { container } = render(createElement(View));
        expect(container.textContent).toBe('vi:Sai mật khẩu');
        act(() => setLanguage('en'));
        expect(container.textContent).toBe('en:Wrong password');
    });
});
