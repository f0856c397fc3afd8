import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../../../i18n';
import { settle } from '../../../testing/settle';
import { MemoryTransport, setTransport } from '../../../transport';
import { formatApprovalDigest } from './digest';
import { FinalEvidenceDialog } from './FinalEvidenceDialog';
import { refusal } from '../../../api/refusalTestSupport';
import { holdPictures } from '../../../common/pictureHold';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    URL.createObjectURL = vi.fn(() => 'blob:evidence');
    URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
    cleanup();
    setTransport(null);
});

it.each([
    ['a1b2c3d4', 'A1B2-C3D4'],
    ['a1b2c3d4e5f6', 'A1B2-C3D4'],
    ['ab12c', 'AB12C'],
])('formatApprovalDigest(%s) is %s', (digest, want) => {
    expect(formatApprovalDigest(digest)).toBe(want);
});

function show(answer: () => unknown) {
    const tr = new MemoryTransport(true);
    tr.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    tr.handle('dorsk_final_evidence', answer);
    setTransport(tr);
    return render(<FinalEvidenceDialog albumId={5} photoId="p1" fileName="a.jpg" version={1} onClose={() => {}} />);
}

describe('FinalEvidenceDialog', () => {
    it('shows the picture and releases its address on close', async () => {
        const view = show(() => new Uint8Array([0xff, 0xd8]).buffer);
        expect(screen.getByText(translate('final.counting'))).toBeTruthy();
        expect(screen.getByText(translate('final.evidenceTitle', { file: 'a.jpg', v: 1 }))).toBeTruthy();
        await settle();
        expect(document.querySelector('img')?.getAttribute('src')).toBe('blob:evidence');
        const blob = vi.mocked(URL.createObjectURL).mock.calls[0][0] as Blob;
        expect(blob.type).toBe('image/jpeg');
        expect(URL.revokeObjectURL).not.toHaveBeenCalled();
        view.unmount();
        expect(URL.revokeObjectURL).toHaveBeenCalledTimes(1);
    });

    it('releases an answer that arrives after closing', async () => {
        let answer: (v: unknown) => void = () => {};
        const view = show(() => new Promise((r) => (answer = r)));
        await settle();
        view.unmount();
        answer(new Uint8Array([1]).buffer);
        await settle();
        expect(URL.createObjectURL).toHaveBeenCalledTimes(1);
        expect(URL.revokeObjectURL).toHaveBeenCalledTimes(1);
        expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:evidence');
    });

    it('lets go of its picture while the page holds its pictures, and asks for it again after', async () => {
        const asked = vi.fn(() => new Uint8Array([0xff, 0xd8]).buffer);
        show(asked);
        await settle();
        expect(document.querySelector('img')?.getAttribute('src')).toBe('blob:evidence');
        let release = () => {};
        act(() => {
            release = holdPictures(document.body);
        });
        expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:evidence');
        expect(document.querySelector('img')).toBeNull();
        act(() => release());
        await settle();
        expect(asked).toHaveBeenCalledTimes(2);
        expect(document.querySelector('img')?.getAttribute('src')).toBe('blob:evidence');
    });

    it('shows the mapped error', async () => {
        show(() => {
            throw refusal('dorsk_final_no_evidence');
        });
        await settle();
        expect(document.querySelector('.dorsk-error')?.textContent).toBe(translate('final.err.noEvidence'));
    });
});
