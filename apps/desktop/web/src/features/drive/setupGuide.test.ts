// @vitest-environment node
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { dictionaries } from '../../i18n';

// The set-up hint of the Google Drive page sends the studio to a guide in the repository; the
// guide must be there and name what the program looks for on Linux.
describe('the Google Drive set-up guide', () => {
    const top = resolve(process.cwd(), '../../..');
    const named = (lang: 'en' | 'vi') => {
        const m = /\b(docs\/[\w./-]+\.md)\b/.exec(dictionaries[lang]['drive.setupHint']);
        expect(m, lang).not.toBeNull();
        return m![1];
    };

    it('is the file both languages name', () => {
        expect(named('vi')).toBe(named('en'));
        expect(existsSync(resolve(top, named('en'))), named('en')).toBe(true);
    });

    it('names the file, the Linux data folder and the kind of client', () => {
        const guide = readFileSync(resolve(top, named('en')), 'utf8');
        expect(dictionaries.en['drive.setupHint']).toContain('{file}');
        for (const text of ['google-oauth.json', '~/.local/share/com.zelvik.kesta/', '$XDG_DATA_HOME/com.zelvik.kesta/', 'Desktop app'])
            expect(guide, text).toContain(text);
        expect(guide).not.toMatch(/Application Support|Finder|Keychain Access/);
    });
});
