import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Watermark } from '../../api/contract.gen';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { MemoryTransport, setTransport } from '../../transport';
import { AlbumDialog } from './AlbumDialog';
import { buildRequest, initialForm, randomCode, type AlbumForm, type RequestContext } from './form';
import { refusal } from '../../api/refusalTestSupport';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    cleanup();
    setTransport(null);
});

const NOW = 1_767_225_600_000;
const CATALOG = { tiers: [{ id: 'basic', name: 'Basic', price: 1_000_000, includedCount: 30 }], extraPrice: 50_000 };
const MARK: Watermark = { text: 'Studio Sen', image: null, pos: 'bottomRight' as Watermark['pos'], opacity: 0.5, scale: 0.2, margin: 0.02, color: [255, 255, 255] };
const SOURCE = { key: 'f:3', name: 'Cưới An', at: 'f:3' };

describe('buildRequest', () => {
    const ctx: RequestContext = { catalog: CATALOG, watermark: null, source: SOURCE, nowMs: NOW };
    const form = (over: Partial<AlbumForm>) => ({ ...initialForm('  Cưới An  ', { wedding: 'Chào hai bạn' }), ...over });

    it('defaults', () => {
        const r = buildRequest(form({}), ctx);
        expect(r.album).toMatchObject({
            title: 'Cưới An',
            accessCode: null,
            selectionRule: { kind: 'none' },
            package: { includedCount: null, extraPrice: 50_000, tierId: null },
            permissions: { rating: true, regions: true, photoNotes: true, tags: [], download: 'off' },
            watermarked: false,
            showFileNames: false,
            expiresAt: NOW + 30 * 86_400_000,
            printLimit: null,
            kind: 'wedding',
            welcome: 'Chào hai bạn',
        });
        expect(r.kesta).toEqual({ pickedTag: 'Khách thả tim' });
        expect(r.watermark).toBeNull();
        expect(r.source).toEqual(SOURCE);
        expect(r.coverItemId).toBeNull();
    });

    it.each<[string, Partial<AlbumForm>, Partial<typeof ctx>, (r: ReturnType<typeof buildRequest>) => void]>([
        ['no expiry', { expiryDays: null }, {}, (r) => expect(r.album.expiresAt).toBeNull()],
        ['a cover', { coverId: 12 }, {}, (r) => expect(r.coverItemId).toBe(12)],
        ['a watermark', { useWatermark: true }, { watermark: MARK }, (r) => {
            expect(r.watermark).toEqual(MARK);
            expect(r.album.watermarked).toBe(true);
        }],
        ['a watermark ticked without one given', { useWatermark: true }, {}, (r) => {
            expect(r.watermark).toBeNull();
            expect(r.album.watermarked).toBe(false);
        }],
        ['a tier', { tierId: 'basic' }, {}, (r) => expect(r.album.package).toMatchObject({ includedCount: 30, tierId: 'basic', tiers: CATALOG.tiers })],
        ['a range rule', { rule: 'range', min: '20', max: '40' }, {}, (r) => expect(r.album.selectionRule).toEqual({ kind: 'range', min: 20, max: 40 })],
        ['an exact rule', { rule: 'exact', min: '25' }, {}, (r) => expect(r.album.selectionRule).toEqual({ kind: 'exact', min: 25, max: 25 })],
        ['code, limit, tags and picked tag', { code: ' ab12 ', printLimit: '10', clientTags: 'Album, , In ', pickedTag: ' ' }, {}, (r) => {
            expect(r.album.accessCode).toBe('ab12');
            expect(r.album.printLimit).toBe(10);
            expect(r.album.permissions.tags.map((t) => t.name)).toEqual(['Album', 'In']);
            expect(r.kesta?.pickedTag).toBe('Khách thả tim');
        }],
        ['a blank welcome', { welcome: '   ' }, {}, (r) => expect(r.album.welcome).toBeNull()],
    ])('%s', (_what, over, c, check) => check(buildRequest(form(over), { ...ctx, ...c })));

    it('makes readable codes of the asked length', () => {
        for (let i = 0; i < 50; i++) expect(randomCode()).toMatch(/^[a-hjkmnp-z2-9]{6}$/);
    });
});

function shell(over: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
    const t = new MemoryTransport(true);
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    t.handle('dorsk_status', () => ({ serverUrl: 'http://127.0.0.1:1', account: { serverUrl: 'http://127.0.0.1:1', deviceId: 'd', studioName: 'Sen' }, accountError: null, busyAlbum: null, adminPairing: false }));
    t.handle('dorsk_brand', () => ({ accent: null, zalo: null, hotline: null, logoUrl: null, welcomeDefaults: { wedding: 'Chào cô dâu', fashion: 'Chào mẫu' } }));
    t.handle('dorsk_packages', () => CATALOG);
    t.handle('dorsk_albums', () => [{ id: 4, title: 'Cưới An (cũ)', status: 'published', settings: { source: { key: 'f:3' } } }]);
    t.handle('dorsk_suggest_cover', () => 2);
    t.handle('dorsk_create_album', () => 9);
    for (const [k, v] of Object.entries(over)) t.handle(k, v);
    setTransport(t);
    return t;
}

async function open(_t: MemoryTransport) {
    const cb = { openPreferences: vi.fn(), toast: vi.fn(), started: vi.fn(), onClose: vi.fn() };
    render(<AlbumDialog ids={[1, 2, 3]} defaultName="Cưới An" source={SOURCE} watermark={null} {...cb} />);
    await act(async () => {});
    return cb;
}

const createButton = () => document.querySelector('button.dorsk-create') as HTMLButtonElement;

describe('AlbumDialog', () => {
    it('unpaired: says so and leads to the Zelvik Dorsk tab', async () => {
        const t = shell({ dorsk_status: () => ({ serverUrl: 'x', account: null, accountError: null, busyAlbum: null, adminPairing: false }) });
        const cb = await open(t);
        expect(screen.getByText(translate('dorsk.needPair'))).toBeTruthy();
        expect(createButton()).toBeNull();
        fireEvent.click(screen.getByText(translate('dorsk.pair')));
        expect(cb.openPreferences).toHaveBeenCalledWith('dorsk');
    });

    it('fills the welcome by kind, names the album of the same source, and creates with the ids', async () => {
        const t = shell();
        const cb = await open(t);
        const welcome = document.querySelector('.dorsk-welcome') as HTMLTextAreaElement;
        expect(welcome.value).toBe('Chào cô dâu');
        fireEvent.change(document.querySelector('.dorsk-kind')!, { target: { value: 'fashion' } });
        expect(welcome.value).toBe('Chào mẫu');
        expect(document.querySelector('.dorsk-existing')?.textContent).toContain('Cưới An (cũ)');
        fireEvent.click(screen.getByText(translate('dorsk.newCode')));
        const code = (document.querySelector('.dorsk-code') as HTMLInputElement).value;
        expect(code).toHaveLength(6);
        await act(async () => fireEvent.click(createButton()));
        const [args] = t.calls.filter((c) => c.cmd === 'dorsk_create_album').map((c) => c.args);
        expect(args.ids).toEqual([1, 2, 3]);
        expect(args.req).toMatchObject({ album: { title: 'Cưới An', kind: 'fashion', accessCode: code, welcome: 'Chào mẫu' }, coverItemId: 2, source: SOURCE });
        expect(cb.started).toHaveBeenCalledWith(3);
        expect(cb.onClose).toHaveBeenCalled();
    });

    it('shows a failure mapped and stays usable', async () => {
        let fail = true;
        const t = shell({
            dorsk_create_album: () => {
                if (fail) throw refusal('dorsk_bad_code');
                return 9;
            },
        });
        const cb = await open(t);
        await act(async () => fireEvent.click(createButton()));
        expect(screen.getByRole('alert').textContent).toBe(translate('dorsk.err.code'));
        expect(cb.onClose).not.toHaveBeenCalled();
        expect(createButton().disabled).toBe(false);
        fail = false;
        await act(async () => fireEvent.click(createButton()));
        expect(cb.started).toHaveBeenCalledWith(3);
    });

    it('a command that is not there shows its text, not a blank dialog', async () => {
        const t = shell();
        t.handlers.delete('dorsk_status');
        await open(t);
        expect(document.querySelector('.dorsk-error')?.textContent).toBe('Command dorsk_status not found');
    });

    // Empty is no limit and goes out as none; a value the service would not take is refused in
    // the dialog rather than sent as none.
    it.each([
        ['', null, null],
        ['0', 0, null],
        ['2.5', undefined, 'dorsk.printLimitBad'],
        ['5001', undefined, 'dorsk.printLimitBad'],
    ] as const)('a print limit of "%s" in a new album', async (text, sent, refusal) => {
        const t = shell();
        await open(t);
        fireEvent.change(document.querySelector('.dorsk-print-limit')!, { target: { value: text } });
        await act(async () => fireEvent.click(createButton()));
        const made = t.calls.filter((c) => c.cmd === 'dorsk_create_album').map((c) => (c.args.req as { album: { printLimit?: number | null } }).album.printLimit);
        if (refusal) {
            expect(made).toEqual([]);
            expect(screen.getByRole('alert').textContent).toBe(translate(refusal));
        } else expect(made).toEqual([sent]);
    });
});
