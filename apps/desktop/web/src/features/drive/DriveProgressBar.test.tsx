import { fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { MemoryTransport, setTransport } from '../../transport';
import { DriveProgressBar, barState } from './DriveProgressBar';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

const upload = { phase: 'upload', done: 2, failed: 1, total: 3, bytesSent: 1536, bytesTotal: 3 * 1024 * 1024, speed: 2048 };

describe('barState', () => {
    it.each([
        ['no payload yet', null, 5, 'Google Drive: getting ready…', null],
        ['nothing counted yet', { ...upload, done: 0, bytesTotal: 0 }, 5, 'Google Drive: getting ready…', null],
        ['JPEG copies', { phase: 'prepare', done: 1200, failed: 0, total: 2500, bytesSent: 0, bytesTotal: 0, speed: 0 }, 5, 'Making JPGs 1,200/2,500', 0.48],
        ['the upload', upload, 9, 'Drive 3/3 photos · 1.50 KB / 3.00 MB · 2.00 KB/s', 1536 / (3 * 1024 * 1024)],
        ['the announced total when the payload has none', { ...upload, total: 0 }, 9, 'Drive 3/9 photos · 1.50 KB / 3.00 MB · 2.00 KB/s', 1536 / (3 * 1024 * 1024)],
    ])('%s', (_what, payload, announced, text, fill) => {
        expect(barState(payload, announced, translate)).toEqual({ text, fill });
    });
});

it('cancels once and stays disabled', () => {
    const t = new MemoryTransport(true);
    t.handle('drive_cancel_upload', () => null);
    setTransport(t);
    const view = render(<DriveProgressBar progress={upload} total={3} />);
    const button = view.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement;
    fireEvent.click(button);
    fireEvent.click(button);
    expect(button.disabled).toBe(true);
    expect(t.calls.filter((c) => c.cmd === 'drive_cancel_upload')).toHaveLength(1);
});
