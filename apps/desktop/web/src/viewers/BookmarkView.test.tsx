import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { BookmarkView } from './BookmarkView';
import type { ViewerItem } from './item';

const ID = 'dQw4w9WgXcQ';
const bookmark: ViewerItem = {
    id: 9,
    name: 'Venue tour.URL',
    ext: 'url',
    size: 120,
    mtimeMs: 77,
    path: '/b/Venue tour.URL',
};

let transport: MemoryTransport;

function shell(url: string | Error, status: unknown | Error = { port: null }) {
    transport = new MemoryTransport(true);
    const answer = (v: unknown) => (v instanceof Error ? Promise.reject(v.message) : v);
    transport.handle('item_detail', () => (url instanceof Error ? answer(url) : { url }));
    transport.handle('collect_status', () => answer(status));
    transport.handle('open_url', () => null);
    setTransport(transport);
}

async function show(item: ViewerItem = bookmark) {
    render(<BookmarkView item={item} />);
    await act(async () => {});
}

const frame = () => document.querySelector('iframe.bm-frame') as HTMLIFrameElement | null;
const btn = (cls: string) => document.querySelector(`button.${cls}`) as HTMLButtonElement;
const calls = (cmd: string) => transport.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('BookmarkView', () => {
    it('plays a YouTube address through the collection server with its start', async () => {
        shell(`https://youtu.be/${ID}?t=1h2m3s`, { port: 41620, folderId: 1, downloadDir: '/d' });
        await show();
        const f = frame()!;
        expect(f.getAttribute('src')).toBe(`http://127.0.0.1:41620/embed/youtube/${ID}/3723`);
        expect(f.getAttribute('allow')).toBe('autoplay; encrypted-media; picture-in-picture; fullscreen');
        expect(f.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin allow-presentation');
        expect(f.getAttribute('referrerpolicy')).toBe('strict-origin-when-cross-origin');
        expect(f.hasAttribute('allowfullscreen')).toBe(true);
        fireEvent.click(screen.getByText("Won't play? Open in browser"));
        await act(async () => {});
        expect(calls('open_url')).toEqual([{ url: `https://youtu.be/${ID}?t=1h2m3s` }]);
    });

    it.each([
        ['a failing collect_status', new Error('Command collect_status not found')],
        ['a stopped server', { port: null, folderId: null, downloadDir: null }],
    ])('falls back to the site player on %s', async (_name, status) => {
        shell('https://vimeo.com/123456', status);
        await show();
        expect(frame()!.getAttribute('src')).toBe('https://player.vimeo.com/video/123456?dnt=1');
    });

    it('shows a page card for any other address', async () => {
        shell('https://www.example.com/a');
        await show();
        expect(frame()).toBeNull();
        expect(document.querySelector('.bm-title')!.textContent).toBe('Venue tour');
        expect(document.querySelector('.bm-host')!.textContent).toBe('example.com');
        const cover = document.querySelector('img.bm-cover') as HTMLImageElement;
        expect(cover.getAttribute('src')).toBe('preview://localhost/9?s=2560&v=77&l=');
        fireEvent.error(cover);
        expect(document.querySelector('img.bm-cover')).toBeNull();
        expect(document.querySelector('.bm-cover-none')).not.toBeNull();
    });

    it('asks for the cover at the screen\'s device pixels', async () => {
        Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1440 });
        Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 2 });
        try {
            shell('https://www.example.com/a');
            await show();
            expect(document.querySelector('img.bm-cover')!.getAttribute('src')).toBe('preview://localhost/9?s=4096&v=77&l=');
        } finally {
            Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 1 });
        }
    });

    it('treats a failed item_detail as no address', async () => {
        shell(new Error('không tìm thấy ảnh'));
        await show({ ...bookmark, title: 'Chapel' });
        expect(document.querySelector('.bm-title')!.textContent).toBe('Chapel');
        expect(document.querySelector('.bm-host')!.textContent).toBe('No link');
        expect(btn('bm-copy').disabled).toBe(true);
        expect(btn('bm-open').disabled).toBe(true);
    });

    it('does not embed or open an address that is not http', async () => {
        shell(`ftp://youtu.be/${ID}`);
        await show();
        expect(frame()).toBeNull();
        expect(btn('bm-copy').disabled).toBe(false);
        expect(btn('bm-open').disabled).toBe(true);
        expect(btn('bm-card-open').disabled).toBe(true);
        expect(document.querySelector('.bm-host')!.textContent).toBe('youtu.be');
    });

    describe('copy', () => {
        const writeText = vi.fn();
        beforeEach(() => {
            writeText.mockReset();
            Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
        });

        it.each([
            ['the application clipboard', true, 'resolve', 'URL copied', 0],
            ['the page clipboard after a refusal', false, 'resolve', 'URL copied', 1],
            ['nothing when both fail', false, 'reject', 'Could not copy the URL', 1],
        ] as const)('uses %s', async (_name, appOk, page, note, pageCalls) => {
            shell('https://example.com/x');
            transport.handle('copy_to_clipboard', () => (appOk ? null : Promise.reject('no clipboard')));
            writeText.mockImplementation(() =>
                page === 'resolve' ? Promise.resolve() : Promise.reject(new Error('denied')),
            );
            await show();
            fireEvent.click(btn('bm-copy'));
            await act(async () => {});
            expect(calls('copy_to_clipboard')).toEqual([{ text: 'https://example.com/x' }]);
            expect(writeText).toHaveBeenCalledTimes(pageCalls);
            expect(document.querySelector('.bm-copy-note')!.textContent).toBe(note);
        });
    });
});
