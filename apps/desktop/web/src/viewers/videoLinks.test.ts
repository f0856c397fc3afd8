// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { collectPort, frameSource, frameWidth, pageHost, parseStart, parseVideoLink } from './videoLinks';

const ID = 'dQw4w9WgXcQ';

describe('parseVideoLink', () => {
    it.each([
        [`https://youtu.be/${ID}?t=1h2m3s`, { site: 'youtube', id: ID, start: 3723 }],
        [`https://youtu.be/${ID}?t=99999999`, { site: 'youtube', id: ID, start: null }],
        [`https://youtu.be/${ID}?t=9999999`, { site: 'youtube', id: ID, start: 9999999 }],
        [`https://www.youtube.com/watch?v=${ID}&start=90`, { site: 'youtube', id: ID, start: 90 }],
        [`https://www.youtube.com/watch?v=${ID}&t=2m&start=90`, { site: 'youtube', id: ID, start: 120 }],
        [`https://m.youtube.com/watch?v=${ID}`, { site: 'youtube', id: ID, start: null }],
        [`https://music.youtube.com/watch?v=${ID}&list=x`, { site: 'youtube', id: ID, start: null }],
        [`http://youtube.com/shorts/${ID}`, { site: 'youtube', id: ID, start: null }],
        [`https://www.youtube.com/live/${ID}?t=45s`, { site: 'youtube', id: ID, start: 45 }],
        [`https://www.youtube.com/embed/${ID}`, { site: 'youtube', id: ID, start: null }],
        [`https://www.youtube-nocookie.com/embed/${ID}`, { site: 'youtube', id: ID, start: null }],
        [`https://WWW.YOUTUBE.COM/watch?v=${ID}`, { site: 'youtube', id: ID, start: null }],
        ['https://player.vimeo.com/video/123456', { site: 'vimeo', id: '123456', start: null }],
        ['https://vimeo.com/123456789', { site: 'vimeo', id: '123456789', start: null }],
    ])('%s is a video', (url, want) => {
        expect(parseVideoLink(url)).toEqual(want);
    });

    it.each([
        'https://youtu.be/abcde',
        `ftp://youtu.be/${ID}`,
        `javascript:alert(1)//youtu.be/${ID}`,
        `https://www.youtube.com/watch?x=${ID}`,
        `https://www.youtube.com/playlist?list=${ID}`,
        `https://www.youtube.com.evil.example/watch?v=${ID}`,
        'https://www.youtube.com/watch?v=has%20space',
        'https://vimeo.com/1234567890123',
        'https://vimeo.com/12',
        'https://vimeo.com/channels/staff',
        'https://example.com/a',
        'not an address',
    ])('%s is not a video', (url) => {
        expect(parseVideoLink(url)).toBeNull();
    });

    it.each([
        ['0', 0],
        ['1h', 3600],
        ['1h2m3s', 3723],
        ['3s', 3],
        ['', null],
        ['h', null],
        ['1.5', null],
        ['-3', null],
        ['10000000', null],
    ])('start %j → %j', (text, want) => {
        expect(parseStart(text)).toBe(want);
    });
});

describe('frameSource', () => {
    const yt = { site: 'youtube' as const, id: ID, start: 3723 };
    it.each([
        [yt, 41620, `http://127.0.0.1:41620/embed/youtube/${ID}/3723`],
        [{ ...yt, start: null }, 41620, `http://127.0.0.1:41620/embed/youtube/${ID}`],
        [yt, null, `https://www.youtube-nocookie.com/embed/${ID}?autoplay=1&rel=0&playsinline=1&start=3723`],
        [{ ...yt, start: null }, null, `https://www.youtube-nocookie.com/embed/${ID}?autoplay=1&rel=0&playsinline=1`],
        [{ site: 'vimeo' as const, id: '123456', start: null }, null, 'https://player.vimeo.com/video/123456?dnt=1'],
        [{ site: 'vimeo' as const, id: '123456', start: null }, 41621, 'http://127.0.0.1:41621/embed/vimeo/123456'],
    ])('%j on port %j', (link, port, want) => {
        expect(frameSource(link, port)).toBe(want);
    });

    it('takes only a real port from collect_status', () => {
        expect(collectPort({ port: 41620 })).toBe(41620);
        for (const bad of [null, {}, { port: null }, { port: '41620' }, { port: 0 }, { port: 70000 }, { port: 1.5 }])
            expect(collectPort(bad)).toBeNull();
    });
});

describe('page layout', () => {
    it.each([
        [1600, 600, 1066],
        [800, 900, 800],
        [0, 500, 0],
    ])('a 16:9 frame in %i × %i is %i wide', (w, h, want) => {
        expect(frameWidth(w, h)).toBe(want);
    });

    it.each([
        ['https://www.example.com/a', 'example.com'],
        ['https://sub.example.com/a', 'sub.example.com'],
        ['https://wwwexample.com', 'wwwexample.com'],
        ['', ''],
        ['nonsense', ''],
    ])('host of %j is %j', (url, want) => {
        expect(pageHost(url)).toBe(want);
    });
});
