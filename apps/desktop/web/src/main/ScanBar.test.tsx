import { render } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { ScanBar, scanBarLine, type ScanBarInput } from './ScanBar';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});

const none: ScanBarInput = { error: null, scanning: new Map(), folders: [{ id: 7, name: 'Ảnh cưới' }], warm: null, loading: null };
const err = { error: 'Scan error: gone' };
const scan = { scanning: new Map([[7, 12345], [8, 2]]) };
const thumbs = { warm: { done: 1234, total: 5000 } };
const loading = { loading: { loaded: 200, total: 1000 } };

describe('scan bar', () => {
    it.each([
        [{ ...err, ...scan, ...thumbs, ...loading }, 'Scan error: gone', null, true],
        [{ ...scan, ...thumbs, ...loading }, 'Scanning “Ảnh cưới”: 12,345 files', null, false],
        [{ scanning: new Map([[99, 3]]) }, 'Scanning “Folder”: 3 files', null, false],
        [{ ...thumbs, ...loading }, 'Generating thumbnails 1,234 / 5,000', 24.68, false],
        [{ warm: { done: 5, total: 5 }, ...loading }, 'Loading 200 / 1,000', 20, false],
        [{ warm: { done: 0, total: 0 }, loading: { loaded: 10, total: 10 } }, null, null, false],
    ] as const)('%o shows %s', (input, text, progress, error) => {
        const line = scanBarLine({ ...none, ...input });
        if (text === null) return expect(line).toBeNull();
        expect(line).toEqual({ text, progress, error });
    });

    it('fills to the progress, or slides while indeterminate', () => {
        const view = render(<ScanBar {...none} {...thumbs} />);
        expect(view.container.querySelector<HTMLElement>('.scan-bar-fill')!.style.width).toBe('24.68%');
        view.rerender(<ScanBar {...none} {...scan} />);
        expect(view.container.querySelector('.scan-bar-fill')!.classList.contains('indeterminate')).toBe(true);
        view.rerender(<ScanBar {...none} />);
        expect(view.container.querySelector('.scan-bar')).toBeNull();
    });
});
