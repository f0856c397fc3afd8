import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { refusal } from '../../api/refusalTestSupport';
import { MemoryTransport, setTransport } from '../../transport';
import type { PayloadOf } from '../../api/contract.gen';
import { DriveResultDialog } from './DriveResultDialog';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

const LINK = 'https://drive.example/folders/f1';
const base: PayloadOf<'drive-done'> = { name: 'Lan & Minh', link: LINK, uploaded: 3, total: 4, failed: [], failedMore: 0, shareFailed: [], cancelled: false, error: null };

function show(payload: PayloadOf<'drive-done'>, copy: () => unknown = () => null) {
    const t = new MemoryTransport(true);
    t.handle('copy_to_clipboard', copy);
    t.handle('open_url', () => Promise.reject('no browser'));
    setTransport(t);
    const toast = vi.fn();
    const onClose = vi.fn();
    render(<DriveResultDialog payload={payload} toast={toast} onClose={onClose} />);
    return { t, toast, onClose };
}

const title = () => document.querySelector('.modal-title')?.textContent;

describe('DriveResultDialog', () => {
    it.each([
        ['done', base, 'Uploaded to Google Drive', '3 of 4 photos uploaded to “Lan & Minh”.'],
        ['cancelled', { ...base, cancelled: true }, 'Upload cancelled', '3 of 4 photos uploaded to “Lan & Minh”.'],
        ['failed', { ...base, error: 'drive-bad-subfolder:a/..', code: 'drive_bad_subfolder', uploaded: 0, link: null }, 'Upload failed', 'the subfolder name a/.. cannot'],
        ['failed without a code', { ...base, error: 'drive-bad-subfolder:a/..', uploaded: 0, link: null }, 'Upload failed', 'drive-bad-subfolder:a/..'],
    ])('%s', (_what, payload, heading, line) => {
        show(payload);
        expect(title()).toBe(heading);
        expect(document.querySelector('.drive-result-line')?.textContent).toContain(line);
        expect(document.activeElement?.textContent).toBe('OK');
    });

    it('words a file and an address Google refused by their codes', () => {
        show({
            ...base,
            failed: [{ name: 'b.jpg', error: 'Google Drive báo lỗi HTTP 403: Storage quota exceeded', errorCode: 'drive_http' }],
            shareFailed: [{ email: 'x@y.vn', error: 'Google Drive báo lỗi HTTP 400: Invalid email address.', errorCode: 'drive_http' }],
        });
        const lines = [...document.querySelectorAll('.drive-failed li')].map((li) => li.textContent);
        expect(lines).toEqual(['b.jpg: Google Drive answered with an error (HTTP 403): Storage quota exceeded']);
        expect(screen.getByText('x@y.vn: Google Drive answered with an error (HTTP 400): Invalid email address.')).toBeTruthy();
    });

    it.each(['en', 'vi'] as const)('words photos that are gone, and an upload with none left, in the page\'s language (%s)', (lang) => {
        setLanguage(lang);
        show({
            ...base,
            uploaded: 0,
            link: null,
            error: 'không có ảnh nào đẩy được',
            code: 'drive_nothing_sent',
            failed: [{ name: '#999999', error: 'file gốc không còn', errorCode: 'drive_file_gone' }],
        });
        const want = {
            en: ['Nothing was uploaded: none of the photos could be read.', '#999999: The original file is no longer there'],
            vi: ['Chưa đẩy được ảnh nào: không đọc được ảnh nào.', '#999999: File gốc không còn'],
        }[lang];
        expect(document.querySelector('.drive-result-line')?.textContent).toBe(want[0]);
        expect([...document.querySelectorAll('.drive-failed li')].map((li) => li.textContent)).toEqual([want[1]]);
    });

    it('offers the rest of an unfinished upload into the same folder, and closes once it runs', async () => {
        const { t, onClose } = show({ ...base, cancelled: true, resumeLink: LINK });
        const asked: unknown[] = [];
        t.handle('drive_resume_upload', (args: unknown) => (asked.push(args), null));
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Upload the rest' })));
        expect(asked).toEqual([expect.objectContaining({ link: LINK })]);
        expect(onClose).toHaveBeenCalled();
    });

    it('says why the rest cannot go, and stays open', async () => {
        const { t, toast, onClose } = show({ ...base, uploaded: 0, resumeLink: LINK });
        t.handle('drive_resume_upload', () => Promise.reject(refusal('drive_resume_library', 'drive-resume-library')));
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Upload the rest' })));
        expect(toast).toHaveBeenCalledWith('This upload was started from another library: open that library to upload the rest.');
        expect(onClose).not.toHaveBeenCalled();
    });

    it('offers no rest for a finished upload', () => {
        show(base);
        expect(screen.queryByRole('button', { name: 'Upload the rest' })).toBeNull();
    });

    it('shows the link only when something was uploaded', () => {
        show({ ...base, uploaded: 0 });
        expect(screen.queryByDisplayValue(LINK)).toBeNull();
        expect(screen.queryByText('Copy link')).toBeNull();
        expect(screen.queryByText('Open on Drive')).toBeNull();
    });

    it('lists failed files with readable errors, the rest counted, and refused addresses', () => {
        show({
            ...base,
            failed: [
                { name: 'a.jpg', error: 'corrupt: bad marker', errorKind: 'corrupt' },
                { name: '#12', error: 'file gốc không còn' },
            ],
            failedMore: 3,
            shareFailed: [{ email: 'x@y.vn', error: 'refused' }],
        });
        expect(screen.getByText('Files with errors (5)')).toBeTruthy();
        const lines = [...document.querySelectorAll('.drive-failed li')].map((li) => li.textContent);
        expect(lines[1]).toBe('#12: file gốc không còn');
        expect(lines[0]).not.toContain('corrupt:');
        expect(screen.getByText('…and 3 more')).toBeTruthy();
        expect(screen.getByText('x@y.vn: refused')).toBeTruthy();
    });

    it('selects the link on focus, copies it, and shows it when no copy worked', async () => {
        const ok = show(base);
        const field = screen.getByDisplayValue(LINK) as HTMLInputElement;
        field.setSelectionRange(0, 0);
        fireEvent.focus(field);
        expect([field.selectionStart, field.selectionEnd]).toEqual([0, LINK.length]);
        await act(async () => fireEvent.click(screen.getByText('Copy link')));
        expect(ok.t.calls.find((c) => c.cmd === 'copy_to_clipboard')?.args).toMatchObject({ text: LINK });
        expect(ok.toast).toHaveBeenCalledWith('Link copied');
        cleanup();

        Object.defineProperty(document, 'execCommand', { value: () => false, configurable: true });
        const failing = show(base, () => Promise.reject('no clipboard'));
        await act(async () => fireEvent.click(screen.getByText('Copy link')));
        expect(failing.toast).toHaveBeenCalledWith(LINK);
        await act(async () => fireEvent.click(screen.getByText('Open on Drive')));
        expect(failing.toast).toHaveBeenCalledWith('no browser');
    });
});
