// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { splitEmails, validEmail } from './emails';

describe('splitEmails', () => {
    it.each([
        ['Lan@x.vn, lan@X.VN; minh@y.vn', ['Lan@x.vn', 'minh@y.vn']],
        ['  a@b.c\n\n b@c.d\t,;, ', ['a@b.c', 'b@c.d']],
        [' ,; \n', []],
        ['b@c.d a@b.c B@C.D', ['b@c.d', 'a@b.c']],
    ])('%j gives %j', (text, list) => {
        expect(splitEmails(text)).toEqual(list);
    });
});

describe('validEmail', () => {
    const local = (n: number) => 'a'.repeat(n);
    it.each([
        ['a@b.c', true],
        ['a@bc', false],
        ['a@.b.c', false],
        ['a@b.c.', false],
        ['@b.c', false],
        ['a@@b.c', false],
        ['a@b@c.d', false],
        [`${local(250)}@b.c`, true],
        [`${local(251)}@b.c`, false],
        ['a\u0001@b.c', false],
        ['a\u007f@b.c', false],
        ['a\u00a0b@c.d', false],
        ['ả@bé.vn', true],
    ])('%j is %s', (address, ok) => {
        expect(validEmail(address)).toBe(ok);
    });
});
