import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { MemoryTransport, setTransport } from '../../transport';
import type { PayloadOf } from '../../api/contract.gen';
import { clientMessage } from './message';
import { UploadResultDialog } from './UploadResultDialog';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    cleanup();
    setTransport(null);
});

const URL = 'http://127.0.0.1:9/g/cuoi-an';
const DONE: PayloadOf<'dorsk://done'> = { albumLocalId: 5, title: 'Cưới An', url: URL, accessCode: 'ab12', published: true, ready: 3, total: 3, failed: [], failedMore: 0, cancelled: false, error: null };

function show(payload: PayloadOf<'dorsk://done'>) {
    const t = new MemoryTransport(true);
    const copied: string[] = [];
    t.handle('copy_to_clipboard', (a) => void copied.push(String(a.text)));
    t.handle('dorsk_publish', () => 'http://127.0.0.1:9/g/cuoi-an-2');
    setTransport(t);
    const cb = { toast: vi.fn(), retry: vi.fn(), onClose: vi.fn() };
    render(<UploadResultDialog payload={payload} {...cb} />);
    return { t, copied, ...cb };
}

const title = () => document.querySelector('.modal-title')?.textContent;

describe('UploadResultDialog', () => {
    it.each([
        ['done', DONE, 'dorsk.doneTitle'],
        ['cancelled', { ...DONE, cancelled: true, published: false }, 'dorsk.cancelledTitle'],
        ['with failed photos', { ...DONE, failed: [{ name: 'a.jpg', error: 'x' }] }, 'dorsk.failedTitle'],
        ['an error', { ...DONE, error: 'dorsk-busy', code: 'dorsk_busy', published: false }, 'dorsk.errorTitle'],
    ])('%s', (_what, payload, key) => {
        show(payload);
        expect(title()).toBe(translate(key));
    });

    it.each<[string, Record<string, string>, () => string]>([
        ['the code beside the text', { code: 'dorsk_not_created', error: 'dorsk-not-created' }, () => translate('dorsk.err.notCreated')],
        ['the code with other words', { code: 'dorsk_not_created', error: 'album chưa có' }, () => translate('dorsk.err.notCreated')],
        ['the words alone', { error: 'dorsk-not-created' }, () => 'dorsk-not-created'],
        // A failure of the service by its kind reads in the page's words, not in the service client's.
        ['the kind of a service failure', { code: 'dorsk_server_error', error: 'máy chủ Zelvik Dorsk báo lỗi 502: HTTP 502' }, () => translate('dorsk.err.server')],
        ['a shut keyring', { code: 'keyring_locked', error: 'lỗi kho khoá bảo mật: keyring đọc lỗi (keyring đang khoá)' }, () => translate('keyring.locked')],
    ])("the job's error is told by %s", (_what, fields, line) => {
        show({ ...DONE, published: false, ...fields });
        expect(document.querySelector('.dorsk-error')?.textContent).toBe(line());
    });

    it('copies the client message with the code and toasts', async () => {
        const s = show(DONE);
        expect((screen.getByDisplayValue(URL) as HTMLInputElement).readOnly).toBe(true);
        await act(async () => fireEvent.click(screen.getByText(translate('dorsk.copyMessage'))));
        expect(s.copied).toEqual([clientMessage(URL, 'ab12')]);
        expect(s.toast).toHaveBeenCalledWith(translate('dorsk.messageCopied'));
    });

    it('lists failed photos as text, retries them, and publishes anyway with the new link', async () => {
        const s = show({ ...DONE, published: false, error: 'dorsk-busy', code: 'dorsk_busy', failed: [{ name: '<b>a.jpg</b>', error: 'máy chủ thiếu biến thể: zoom avif' }], failedMore: 2 });
        expect(screen.getByText(translate('dorsk.err.busy'))).toBeTruthy();
        expect(document.querySelector('.dorsk-failed li')?.textContent).toBe('<b>a.jpg</b>: máy chủ thiếu biến thể: zoom avif');
        expect(document.querySelector('.dorsk-failed b')).toBeNull();
        expect(screen.getByText(translate('dorsk.failedHead', { n: '3' }))).toBeTruthy();
        await act(async () => fireEvent.click(screen.getByText(translate('dorsk.publishAnyway'))));
        expect(s.t.calls.find((c) => c.cmd === 'dorsk_publish')?.args).toEqual({ albumId: 5, force: true });
        expect(screen.getByDisplayValue('http://127.0.0.1:9/g/cuoi-an-2')).toBeTruthy();
        expect(screen.queryByText(translate('dorsk.publishAnyway'))).toBeNull();
        fireEvent.click(screen.getByText(translate('dorsk.retryFailed')));
        expect(s.retry).toHaveBeenCalledWith(5);
    });
});
