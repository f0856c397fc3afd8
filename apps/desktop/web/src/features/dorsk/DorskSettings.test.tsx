import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { MemoryTransport, setTransport } from '../../transport';
import { brandForm, brandPatch, DorskBrandSettings } from './DorskBrandSettings';
import { DorskServerSettings } from './DorskServerSettings';
import { refusal } from '../../api/refusalTestSupport';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    cleanup();
    setTransport(null);
});

const SERVER = 'http://127.0.0.1:4567';
const ACCOUNT = { serverUrl: SERVER, deviceId: 'd1', studioName: 'Studio Sen' };
const status = (account: unknown) => ({ serverUrl: SERVER, account, accountError: null, busyAlbum: null, adminPairing: false });

function shell(paired: boolean) {
    const t = new MemoryTransport(true);
    let account: unknown = paired ? ACCOUNT : null;
    t.handle('dorsk_status', () => status(account));
    t.handle('dorsk_pair_invite', (a) => {
        if (a.inviteCode !== 'GOOD') throw refusal('dorsk_invite_used');
        account = ACCOUNT;
        return ACCOUNT;
    });
    t.handle('dorsk_unpair', () => {
        account = null;
        return false;
    });
    t.handle('dorsk_packages', () => ({ tiers: [{ id: 'p1', name: 'Basic', price: 100, includedCount: 30 }], extraPrice: 5 }));
    t.handle('dorsk_set_packages', (a) => {
        const c = a.catalog as { tiers: unknown[] };
        if (c.tiers.length > 2) throw 'dữ liệu không hợp lệ: tối đa 8 gói';
        return a.catalog;
    });
    const brand = { accent: '#111111', zalo: null, hotline: '0901', logoUrl: null, welcomeDefaults: { wedding: 'Chào' } };
    t.handle('dorsk_brand', () => brand);
    t.handle('dorsk_set_brand', (a) => ({ ...brand, ...(a.patch as object) }));
    setTransport(t);
    return t;
}

const calls = (t: MemoryTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('DorskServerSettings', () => {
    it('pairs with the address and invite code, maps a refusal, and shows the studio', async () => {
        const t = shell(false);
        const cb = { toast: vi.fn(), showAlbums: vi.fn() };
        render(<DorskServerSettings {...cb} />);
        await act(async () => {});
        expect((document.querySelector('.dorsk-server') as HTMLInputElement).value).toBe(SERVER);
        fireEvent.change(document.querySelector('.dorsk-invite')!, { target: { value: 'USED' } });
        await act(async () => fireEvent.click(document.querySelector('.dorsk-pair')!));
        expect(screen.getByRole('alert').textContent).toBe(translate('dorsk.err.inviteUsed'));
        fireEvent.change(document.querySelector('.dorsk-invite')!, { target: { value: ' GOOD ' } });
        await act(async () => fireEvent.click(document.querySelector('.dorsk-pair')!));
        expect(calls(t, 'dorsk_pair_invite').at(-1)).toEqual({ serverUrl: SERVER, inviteCode: 'GOOD' });
        expect(document.querySelector('.dorsk-paired-with')?.textContent).toContain('Studio Sen');
        fireEvent.click(document.querySelector('.dorsk-show-albums')!);
        expect(cb.showAlbums).toHaveBeenCalled();
        await act(async () => fireEvent.click(document.querySelector('.dorsk-unpair')!));
        expect(cb.toast).toHaveBeenCalledWith(translate('dorsk.unpairedLocal'));
        expect(document.querySelector('.dorsk-pair')).toBeTruthy();
    });

    // A pairing the keyring keeps shut is never "not paired": the page says, in its own words, what
    // to do, and offers no pairing until the keyring opens.
    it.each([
        ['keyring_locked', 'keyring.locked'],
        ['keyring_missing', 'keyring.missing'],
        ['keyring_no_default', 'keyring.noDefault'],
        ['keyring_failed', 'keyring.failed'],
    ])('a keyring refusal %s hides the pairing form', async (code, key) => {
        const t = new MemoryTransport(true);
        let shut = true;
        t.handle('dorsk_status', () => ({
            ...status(shut ? null : ACCOUNT),
            accountError: shut ? 'lỗi kho khoá bảo mật: keyring đọc lỗi (keyring đang khoá)' : null,
            accountErrorCode: shut ? code : null,
        }));
        t.handle('dorsk_packages', () => ({ tiers: [], extraPrice: 0 }));
        setTransport(t);
        render(<DorskServerSettings toast={vi.fn()} showAlbums={vi.fn()} />);
        await act(async () => {});
        expect(document.querySelector('.dorsk-keyring')?.textContent).toBe(translate(key));
        expect(document.body.textContent).not.toContain('kho khoá');
        expect(document.querySelector('.dorsk-pair')).toBeNull();
        expect(document.querySelector('.dorsk-invite')).toBeNull();
        // Unlocked meanwhile: asking again shows the pairing.
        shut = false;
        await act(async () => fireEvent.click(document.querySelector('.dorsk-keyring-retry')!));
        expect(document.querySelector('.dorsk-keyring')).toBeNull();
        expect(document.querySelector('.dorsk-paired-with')?.textContent).toContain('Studio Sen');
    });

    it('package editor: saves the tiers and shows the service refusal unchanged, up to eight rows', async () => {
        const t = shell(true);
        render(<DorskServerSettings toast={vi.fn()} showAlbums={vi.fn()} />);
        await act(async () => {});
        fireEvent.click(document.querySelector('.dorsk-tier-add')!);
        const names = document.querySelectorAll('.dorsk-tier-name');
        fireEvent.change(names[1], { target: { value: 'Premium' } });
        fireEvent.change(document.querySelectorAll('.dorsk-tier-count')[1], { target: { value: '60' } });
        await act(async () => fireEvent.click(document.querySelector('.dorsk-pkgs-save')!));
        expect(calls(t, 'dorsk_set_packages')[0]).toEqual({
            catalog: { tiers: [{ id: 'p1', name: 'Basic', includedCount: 30, price: 100 }, { id: 'p2', name: 'Premium', includedCount: 60, price: 0 }], extraPrice: 5 },
        });
        expect(document.querySelector('.dorsk-pkgs-line')?.textContent).toBe(translate('dorsk.pkgs.saved'));
        fireEvent.click(document.querySelector('.dorsk-tier-add')!);
        await act(async () => fireEvent.click(document.querySelector('.dorsk-pkgs-save')!));
        expect(document.querySelector('.dorsk-pkgs-line')?.textContent).toBe('dữ liệu không hợp lệ: tối đa 8 gói');
        for (let i = 0; i < 10; i++) fireEvent.click(document.querySelector('.dorsk-tier-add')!);
        expect(document.querySelectorAll('.dorsk-tier')).toHaveLength(8);
        expect((document.querySelector('.dorsk-tier-add') as HTMLButtonElement).disabled).toBe(true);
    });
});

describe('DorskBrandSettings', () => {
    const before = brandForm({ accent: '#111111', zalo: null, hotline: '0901', logoUrl: null, welcomeDefaults: { wedding: 'Chào' } });
    it.each([
        ['nothing changed', {}, {}],
        ['an accent and a Zalo number', { accent: '#7a5af8', zalo: '0912' }, { accent: '#7a5af8', zalo: '0912' }],
        ['a cleared hotline', { hotline: '  ' }, { hotline: null }],
        ['one welcome', { welcome: { ...before.welcome, fashion: 'Hi' } }, { welcomeDefaults: { wedding: 'Chào', fashion: 'Hi', other: null } }],
    ])('patch: %s', (_what, change, want) => expect(brandPatch(before, { ...before, ...change })).toEqual(want));

    it('unpaired leads to the Zelvik Dorsk tab', async () => {
        shell(false);
        const setUpFirst = vi.fn();
        render(<DorskBrandSettings toast={vi.fn()} setUpFirst={setUpFirst} />);
        await act(async () => {});
        expect(screen.getByText(translate('dorsk.brand.needPair'))).toBeTruthy();
        fireEvent.click(document.querySelector('.dorsk-brand-setup')!);
        expect(setUpFirst).toHaveBeenCalled();
    });

    it('saves only the changed members and picks a logo through the open dialog', async () => {
        const t = shell(true);
        t.dialogAnswers.push('/tmp/logo.png');
        t.handle('dorsk_brand_logo', () => ({ accent: '#111111', zalo: null, hotline: '0901', logoUrl: 'http://127.0.0.1:4567/logo/1.png' }));
        const toast = vi.fn();
        render(<DorskBrandSettings toast={toast} setUpFirst={vi.fn()} />);
        await act(async () => {});
        fireEvent.change(document.querySelector('.dorsk-brand-zalo')!, { target: { value: '0912' } });
        await act(async () => fireEvent.click(document.querySelector('.dorsk-brand-save')!));
        expect(calls(t, 'dorsk_set_brand')).toEqual([{ patch: { zalo: '0912' } }]);
        expect(toast).toHaveBeenCalledWith(translate('dorsk.brand.saved'));
        await act(async () => fireEvent.click(document.querySelector('.dorsk-logo-pick')!));
        expect(calls(t, 'dorsk_brand_logo')).toEqual([{ path: '/tmp/logo.png' }]);
        expect(document.querySelector('.dorsk-logo-url')?.textContent).toBe('http://127.0.0.1:4567/logo/1.png');
    });
});
