import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FinalSummary } from '../../../api/contract.gen';
import { resetI18nForTests, setLanguage, translate } from '../../../i18n';
import { MemoryTransport, setTransport } from '../../../transport';
import { FinalSendDialog, isWebUrl, sendLine, type ClientLink } from './FinalSendDialog';
import { FinalSendFromWindow } from './FinalSendFromWindow';
import { refusal } from '../../../api/refusalTestSupport';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    cleanup();
    setTransport(null);
});

function summary(over: Partial<FinalSummary> = {}): FinalSummary {
    return {
        albumId: 5, albumTitle: 'Cưới An', hasCode: true, total: 10, unmatched: 0, newCount: 10, changedCount: 0, settlingCount: 0,
        byDir: [{ dir: '', count: 10 }], changed: [], roots: ['/p/An/Hoàn thiện'], suggested: null, ...over,
    };
}

const t = translate;
const changed = (n: number) => Array.from({ length: n }, (_, i) => ({ itemId: i + 1, fileName: `c${i + 1}.jpg`, relDir: '', mtimeMs: null }));

describe('sendLine', () => {
    it.each([
        ['every photo new is the plain count', summary(), () => t('final.count', { n: '10' })],
        ['nothing new or changed is the plain count', summary({ newCount: 0 }), () => t('final.count', { n: '10' })],
        ['a part names only what is there', summary({ total: 12, newCount: 2 }), () => `${t('final.sendParts', { parts: t('final.sendNew', { n: '2' }) })}. ${t('final.restSent', { n: '12' })}`],
        [
            'changed names stop at three',
            summary({ total: 12, newCount: 1, changedCount: 4, changed: changed(4) }),
            () => `${t('final.sendParts', { parts: `${t('final.sendNew', { n: '1' })}${t('final.and')}${t('final.sendChanged', { n: '4' })}` })} (c1.jpg, c2.jpg, c3.jpg, …). ${t('final.restSent', { n: '12' })}`,
        ],
    ])('%s', (_name, s, want) => {
        expect(sendLine(s, t)).toBe(want());
    });

    it('leaves out the "…" at exactly three', () => {
        expect(sendLine(summary({ total: 9, newCount: 0, changedCount: 3, changed: changed(3) }), t)).toContain('(c1.jpg, c2.jpg, c3.jpg).');
    });
});

it('opens only web addresses', () => {
    expect(['https://a.example/x', 'http://a', 'file:///etc/passwd', 'javascript:alert(1)', 'nope'].map(isWebUrl)).toEqual([true, true, false, false, false]);
});

interface Setup {
    summary?: () => unknown;
    send?: () => unknown;
    link?: ClientLink | null;
}

function show({ summary: sum = () => summary(), send = () => ({ sent: 10, round: 1, failed: [] }), link = { url: 'https://dorsk.example/a/x', code: '1234' } }: Setup = {}) {
    const tr = new MemoryTransport(true);
    tr.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    tr.handle('dorsk_final_summary', sum);
    tr.handle('dorsk_final_send', send);
    tr.handle('copy_to_clipboard', () => null);
    setTransport(tr);
    const cb = { onClose: vi.fn(), toast: vi.fn(), openUrl: vi.fn(), revealPath: vi.fn() };
    render(<FinalSendDialog album={{ albumId: 5, albumTitle: 'Cưới An' }} link={link} {...cb} />);
    return { tr, ...cb };
}

const button = () => document.querySelector<HTMLButtonElement>('.final-go')!;
const settle = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });

describe('FinalSendDialog', () => {
    it('counts first, then enables Send, shows progress of this album only, then the message to pass on', async () => {
        let finish: (v: unknown) => void = () => {};
        const { tr, openUrl } = show({ send: () => new Promise((r) => (finish = r)) });
        expect(screen.getByText(t('final.counting'))).toBeTruthy();
        expect(button().disabled).toBe(true);
        await settle();
        expect(button().disabled).toBe(false);
        fireEvent.click(button());
        await settle();
        expect(button().textContent).toBe(t('final.sending'));
        act(() => tr.emit('dorsk://final-progress', { albumId: 6, done: 9, total: 9 }));
        expect(button().textContent).toBe(t('final.sending'));
        act(() => tr.emit('dorsk://final-progress', { albumId: 5, done: 3, total: 10 }));
        expect(button().textContent).toBe(t('final.sendingOf', { done: '3', total: '10' }));
        expect(button().disabled).toBe(true);
        finish({ sent: 10, round: 1, failed: [] });
        await settle();
        expect(screen.getByText(t('final.tellTitle'))).toBeTruthy();
        const box = document.querySelector<HTMLTextAreaElement>('.final-message')!;
        expect(box.readOnly).toBe(true);
        expect(box.value).toBe(t('dorsk.messageFinal', { url: 'https://dorsk.example/a/x', code: '1234' }));
        fireEvent.click(document.querySelector('.final-open')!);
        expect(openUrl).toHaveBeenCalledWith('https://dorsk.example/a/x');
    });

    it('a send of fixes builds the "fixed" message and copying toasts', async () => {
        const { toast } = show({ summary: () => summary({ total: 10, newCount: 0, changedCount: 2, changed: changed(2) }), send: () => ({ sent: 2, round: 2, failed: [] }) });
        await settle();
        fireEvent.click(button());
        await settle();
        expect(document.querySelector<HTMLTextAreaElement>('.final-message')!.value).toBe(t('dorsk.messageFixed', { url: 'https://dorsk.example/a/x', code: '1234', n: '2' }));
        fireEvent.click(document.querySelector('.final-copy')!);
        await settle();
        expect(toast).toHaveBeenCalledWith(t('dorsk.messageCopied'));
    });

    it.each([
        ['nothing was sent, though a link is known', { sent: 0, round: 1, failed: [{ fileName: 'a.jpg', relDir: '', error: 'io: denied', errorKind: 'io' as const }] }, { url: 'https://x.example', code: null }],
        ['there is no client link', { sent: 10, round: 1, failed: [] }, null],
    ])('closes with a toast when %s', async (_name, out, link) => {
        const { toast, onClose } = show({ send: () => out, link });
        await settle();
        fireEvent.click(button());
        await settle();
        expect(onClose).toHaveBeenCalledTimes(1);
        const want = out.failed.length > 0
            ? t('final.sentSome', { n: '0', m: '1', file: 'a.jpg', error: t('ferr.io') })
            : t('final.sent', { n: '10' });
        expect(toast).toHaveBeenCalledWith(want);
    });

    it('a failing send shows the error and allows another try', async () => {
        show({ send: () => { throw refusal('dorsk_final_not_ready'); } });
        await settle();
        fireEvent.click(button());
        await settle();
        expect(document.querySelector('.dorsk-error')?.textContent).toBe(t('final.err.notReady'));
        expect(button().disabled).toBe(false);
    });

    it('a failing summary shows the error and keeps Send off', async () => {
        show({ summary: () => { throw refusal('dorsk_not_paired'); } });
        await settle();
        expect(document.querySelector('.dorsk-error')?.textContent).toBeTruthy();
        expect(screen.queryByText(t('final.counting'))).toBeNull();
        expect(button().disabled).toBe(true);
    });

    it('with nothing new, says so and keeps Send off; folders and settling are listed', async () => {
        const { revealPath } = show({
            summary: () => summary({ newCount: 0, settlingCount: 2, unmatched: 1, hasCode: false, byDir: [{ dir: '', count: 8 }, { dir: 'Lễ', count: 2 }], roots: [], suggested: '/p/An/Hoàn thiện' }),
        });
        await settle();
        expect(button().disabled).toBe(true);
        expect(screen.getByText(t('final.err.nothing'))).toBeTruthy();
        expect(screen.getByText(t('final.settling', { n: '2' }))).toBeTruthy();
        expect(screen.getByText(t('final.unmatched', { n: '1' }))).toBeTruthy();
        expect(screen.getByText(t('final.reuseLinkNoCode'))).toBeTruthy();
        expect(screen.getByText(`${t('final.dirRoot')} / Lễ`)).toBeTruthy();
        expect(screen.getByText(t('final.folderMissing', { name: 'Hoàn thiện', place: '/p/An' }))).toBeTruthy();
        fireEvent.click(screen.getByText(t('m.reveal')));
        expect(revealPath).toHaveBeenCalledWith('/p/An');
    });
});

describe('FinalSendFromWindow', () => {
    it.each([
        ['a code the keyring lost is said once and the send ends in a toast', { hasAccessCode: true }, null, true],
        ['a readable code leads to the message view', { hasAccessCode: true }, '1234', false],
    ])('%s', async (_name, settings, accessCode, unreadable) => {
        const tr = new MemoryTransport(true);
        tr.handle('list_libraries', () => [{ key: 'k1', current: true }]);
        tr.handle('dorsk_albums', () => [{ id: 5, url: 'https://dorsk.example/a/x', settings, accessCode }]);
        tr.handle('dorsk_final_summary', () => summary());
        tr.handle('dorsk_final_send', () => ({ sent: 10, round: 1, failed: [] }));
        setTransport(tr);
        const toast = vi.fn();
        const onClose = vi.fn();
        render(<FinalSendFromWindow album={{ albumId: 5, albumTitle: 'An' }} toast={toast} onClose={onClose} />);
        await settle();
        expect(toast.mock.calls.map((c) => c[0])).toEqual(unreadable ? [t('dorsk.codeUnreadable')] : []);
        fireEvent.click(button());
        await settle();
        expect(onClose).toHaveBeenCalledTimes(unreadable ? 1 : 0);
        expect(document.querySelector('.final-message') !== null).toBe(!unreadable);
    });
});
