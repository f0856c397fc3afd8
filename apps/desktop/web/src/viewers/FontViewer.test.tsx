import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import {
    FontViewer,
    SCALE_DEFAULT,
    TAB_KEY,
    THEME_KEY,
    clampScale,
    infoRows,
    missingGlyphs,
    type FaceLike,
    type FontEnv,
} from './FontViewer';
import { clearFontInfoCache } from './fontInfoCache';
import type { ViewerItem } from './item';

const dejavu: ViewerItem = {
    id: 3,
    name: 'DejaVuSans.ttf',
    ext: 'ttf',
    size: 757076,
    mtimeMs: 1700,
    path: '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf',
};

// The fake measurer: `lacking` characters take the width of the fallback family.
function fakeEnv(lacking = '', load: () => Promise<unknown> = () => Promise.resolve()) {
    const made: { family: string; source: string }[] = [];
    const added = new Set<FaceLike>();
    const env: FontEnv = {
        makeFace: (family, source) => {
            made.push({ family, source });
            return { load };
        },
        addFace: (f) => added.add(f),
        removeFace: (f) => added.delete(f),
        measure: (text, font) => {
            if (!lacking.includes(text)) return 20;
            return font.endsWith('monospace') ? 24 : font.endsWith('sans-serif') ? 21 : 22;
        },
    };
    return { env, made, added };
}

let transport: MemoryTransport;
let info: unknown;

async function show(item: ViewerItem, env: FontEnv) {
    const view = render(<FontViewer item={item} env={env} />);
    await act(async () => {});
    return view;
}

const scale = () => Number((document.querySelector('.ft-scale') as HTMLInputElement).value);
const key = (k: string, mods: KeyboardEventInit = { ctrlKey: true }) =>
    fireEvent.keyDown(window, { key: k, ...mods });
const tabButton = (name: string) => screen.getByRole('tab', { name });

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
    clearFontInfoCache();
    info = { postscriptName: 'DejaVuSans', family: 'DejaVu Sans', glyphs: 6253, installed: true };
    transport = new MemoryTransport(true);
    transport.handle('font_info', () => info);
    setTransport(transport);
});
afterEach(() => setTransport(null));

describe('loading the face', () => {
    it('loads a file of exactly 64 MiB under the item family and removes it afterwards', async () => {
        const { env, made, added } = fakeEnv();
        const view = await show({ ...dejavu, size: 67_108_864 }, env);
        expect(made).toEqual([{ family: 'kesta-font-3-1700', source: 'url("media://localhost/3?v=1700&l=")' }]);
        expect(added.size).toBe(1);
        expect(screen.getByText(translate('font.sample.title'))).toBeTruthy();
        view.unmount();
        expect(added.size).toBe(0);
    });

    it('shows the message for a file above 64 MiB without making a face; info still works', async () => {
        const { env, made } = fakeEnv();
        await show({ ...dejavu, size: 67_108_865 }, env);
        expect(made).toHaveLength(0);
        expect(screen.getByText(/Cannot preview this font/)).toBeTruthy();
        fireEvent.click(tabButton('Information'));
        expect(screen.getByText('6,253')).toBeTruthy();
    });

    it.each([
        ['a face that cannot be made', () => {
            throw new Error('bad source');
        }],
        ['a face that does not load', () => ({ load: () => Promise.reject(new Error('bad file')) })],
    ])('shows the message for %s', async (_name, makeFace) => {
        const { env } = fakeEnv();
        await show(dejavu, { ...env, makeFace });
        expect(screen.getByText(/Cannot preview this font/)).toBeTruthy();
    });

    it('shows the loading text until the face is ready', async () => {
        const { env } = fakeEnv('', () => new Promise(() => {}));
        await show(dejavu, env);
        expect(screen.getByText('Loading font…')).toBeTruthy();
    });

    it('swaps the face when the item changes', async () => {
        const { env, made, added } = fakeEnv();
        const view = await show(dejavu, env);
        const first = [...added][0];
        view.rerender(<FontViewer item={{ ...dejavu, id: 4 }} env={env} />);
        await act(async () => {});
        expect(made.map((m) => m.family)).toEqual(['kesta-font-3-1700', 'kesta-font-4-1700']);
        expect(added.size).toBe(1);
        expect(added.has(first)).toBe(false);
    });
});

describe('glyphs', () => {
    it('marks a character missing only when the monospace width differs', () => {
        const measure = (text: string, font: string) => {
            if (text === 'A') return 10;
            if (text === 'B') return font.endsWith('monospace') ? 12 : 10;
            if (text === 'C') return font.endsWith('sans-serif') ? 9 : 10;
            return 10;
        };
        const missing = missingGlyphs('f', measure);
        expect([...missing].sort()).toEqual(['B', 'C']);
    });

    it('measures in the face at 40 px with each fallback', () => {
        const fonts = new Set<string>();
        missingGlyphs('kesta-font-1-2', (_t, font) => (fonts.add(font), 1));
        expect([...fonts].sort()).toEqual([
            '40px "kesta-font-1-2", monospace',
            '40px "kesta-font-1-2", sans-serif',
            '40px "kesta-font-1-2", serif',
        ]);
    });

    it('titles the missing characters on the glyphs tab', async () => {
        const { env } = fakeEnv('ẞ₫');
        await show(dejavu, env);
        fireEvent.click(tabButton('Glyphs'));
        const marked = [...document.querySelectorAll('.ft-glyph.missing')];
        expect(marked.map((e) => e.textContent)).toEqual(['₫']);
        expect(marked[0].getAttribute('title')).toBe('Not in this font');
        expect(document.querySelectorAll('.ft-glyph-big').length).toBeGreaterThan(100);
    });
});

describe('information', () => {
    it('leaves out empty values and groups the character count', () => {
        const t = (k: string) => translate(k);
        const rows = infoRows(
            {
                postscriptName: 'Sans',
                fullName: '',
                family: 'Sans',
                style: '  ',
                glyphs: 1234,
                faces: 1,
                vietnamese: false,
                installed: null,
            },
            t,
        );
        expect(rows).toEqual([
            ['PostScript name', 'Sans'],
            ['Family', 'Sans'],
            ['Characters', '1,234'],
            ['Vietnamese', 'Missing letters'],
        ]);
        expect(infoRows({ faces: 3, installed: false, glyphs: 0 }, t)).toEqual([
            ['Fonts in this file', '3'],
            ['Installed on this computer', 'No'],
        ]);
        expect(infoRows(null, t)).toEqual([]);
    });

    it('keeps working after a failed font_info', async () => {
        transport.handle('font_info', () => Promise.reject('gone'));
        const { env } = fakeEnv();
        await show(dejavu, env);
        expect(document.querySelector('.ft-installed')).toBeNull();
        expect(document.querySelector('.ft-psname')!.textContent).toBe('\u00a0');
        expect(document.querySelector('.ft-title')!.textContent).toBe('DejaVuSans');
    });
});

describe('tabs and themes', () => {
    it('reads stored choices, falls back on unknown ones and stores new ones', async () => {
        localStorage.setItem(TAB_KEY, 'waterfall');
        localStorage.setItem(THEME_KEY, 'neon');
        const { env } = fakeEnv();
        await show(dejavu, env);
        expect(tabButton('Waterfall').getAttribute('aria-selected')).toBe('true');
        expect(document.querySelector('.ft-viewer')!.getAttribute('data-ft-theme')).toBe('auto');
        fireEvent.click(screen.getByTitle('Purple'));
        fireEvent.click(tabButton('Glyphs'));
        expect(localStorage.getItem(THEME_KEY)).toBe('purple');
        expect(localStorage.getItem(TAB_KEY)).toBe('glyphs');
    });

    it('waterfall rows share the typed text and fall back to the sample line', async () => {
        localStorage.setItem(TAB_KEY, 'waterfall');
        const { env } = fakeEnv();
        await show(dejavu, env);
        const rows = [...document.querySelectorAll('.ft-fall-text')] as HTMLElement[];
        expect(rows).toHaveLength(11);
        expect(rows[10].getAttribute('style')).toContain('calc(var(--ft-base) * 12 / 10)');
        const line = translate('font.sample.line');
        expect(rows.every((r) => r.textContent === line)).toBe(true);
        rows[2].textContent = 'Hôn lễ';
        fireEvent.input(rows[2]);
        expect(rows.map((r) => r.textContent)).toEqual(Array(11).fill('Hôn lễ'));
        rows[5].textContent = '';
        fireEvent.input(rows[5]);
        fireEvent.blur(rows[5]);
        expect(rows.map((r) => r.textContent)).toEqual(Array(11).fill(line));
    });
});

describe('scale', () => {
    it('steps with Ctrl+= up to 625 and resets with Ctrl+0', async () => {
        const { env } = fakeEnv();
        await show(dejavu, env);
        expect(scale()).toBe(SCALE_DEFAULT);
        for (let i = 0; i < 10; i++) key('=');
        expect(scale()).toBe(375);
        expect((document.querySelector('.ft-viewer') as HTMLElement).style.getPropertyValue('--ft-base')).toBe('60px');
        for (let i = 0; i < 20; i++) key('+', { metaKey: true });
        expect(scale()).toBe(625);
        key('_');
        expect(scale()).toBe(593.75);
        key('0');
        expect(scale()).toBe(62.5);
        key('=', { ctrlKey: true, altKey: true });
        key('=', {});
        expect(scale()).toBe(62.5);
    });

    it('takes its keys before the rest of the interface', async () => {
        const { env } = fakeEnv();
        await show(dejavu, env);
        const later = vi.fn();
        window.addEventListener('keydown', later);
        try {
            key('-');
            key('x');
            expect(later).toHaveBeenCalledTimes(1);
        } finally {
            window.removeEventListener('keydown', later);
        }
    });

    it('Ctrl+A selects an editable sample, and Escape leaves it', async () => {
        const { env } = fakeEnv();
        await show(dejavu, env);
        const article = document.querySelector('.ft-article') as HTMLElement;
        const outside = vi.fn();
        window.addEventListener('keydown', outside);
        try {
            key('a');
            expect(outside).toHaveBeenCalledTimes(1);
            article.focus();
            fireEvent.keyDown(article, { key: 'a', ctrlKey: true });
            expect(outside).toHaveBeenCalledTimes(1);
            expect(window.getSelection()!.toString()).toContain(translate('font.sample.p4'));
            fireEvent.keyDown(article, { key: 'Escape' });
            expect(document.activeElement).not.toBe(article);
            expect(outside).toHaveBeenCalledTimes(1);
        } finally {
            window.removeEventListener('keydown', outside);
        }
    });

    it.each([
        [NaN, 62.5],
        [Infinity, 62.5],
        [10, 31.25],
        [1000, 625],
        [100.5, 100.5],
    ])('clamps %j to %j', (v, want) => {
        expect(clampScale(v)).toBe(want);
    });

    it('steps once per wheel notch, at most every 200 ms, only with a modifier', async () => {
        vi.useFakeTimers();
        try {
            const { env } = fakeEnv();
            await show(dejavu, env);
            const viewer = document.querySelector('.ft-viewer')!;
            fireEvent.wheel(viewer, { deltaY: -100 });
            expect(scale()).toBe(62.5);
            fireEvent.wheel(viewer, { deltaY: -100, ctrlKey: true });
            vi.advanceTimersByTime(150);
            fireEvent.wheel(viewer, { deltaY: -100, ctrlKey: true });
            expect(scale()).toBe(93.75);
            vi.advanceTimersByTime(60);
            fireEvent.wheel(viewer, { deltaY: 0.5, altKey: true });
            expect(scale()).toBe(93.75);
            fireEvent.wheel(viewer, { deltaY: 40, altKey: true });
            expect(scale()).toBe(62.5);
        } finally {
            vi.useRealTimers();
        }
    });
});
