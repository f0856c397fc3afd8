import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { MemoryTransport, setTransport } from '../../transport';
import type { PayloadOf } from '../../api/contract.gen';
import { DorskUploadBar, uploadBarState } from './DorskUploadBar';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    cleanup();
    setTransport(null);
});

const P: PayloadOf<'dorsk://progress'> = {
    albumLocalId: 1,
    phase: 'upload',
    done: 3,
    failed: 1,
    total: 10,
    bytesSent: 2 * 1024 * 1024,
    bytesTotal: 8 * 1024 * 1024,
    etaSec: null,
};

describe('uploadBarState', () => {
    it.each<[string, PayloadOf<'dorsk://progress'> | null, RegExp, number | null]>([
        ['before a payload', null, /getting ready/, null],
        ['encoding', { ...P, phase: 'encoding' }, /3 of 10 photos \(1 failed\)/, 0.4],
        ['upload with time left in minutes', { ...P, etaSec: 150 }, /about 3 min left/, 0.4],
        ['upload with seconds left', { ...P, etaSec: 42 }, /about 42 s left/, 0.4],
        ['upload without an estimate', P, /^(?!.*left).*2.00 MB \/ 8.00 MB$/, 0.4],
        ['zoom', { ...P, phase: 'zoom', done: 5, failed: 0 }, /zoom versions 5 of 10/, 0.5],
    ])('%s', (_what, progress, text, fill) => {
        const s = uploadBarState(progress, 10, translate);
        expect(s.text).toMatch(text);
        expect(s.fill).toBe(fill);
    });

    it('counts against the announced total until the job reports one', () => {
        expect(uploadBarState({ ...P, total: 0 }, 20, translate).text).toMatch(/of 20 photos/);
    });
});

describe('DorskUploadBar', () => {
    it('cancels the job once', () => {
        const t = new MemoryTransport(true).handle('dorsk_cancel', () => null);
        setTransport(t);
        render(<DorskUploadBar progress={P} total={10} />);
        const cancel = document.querySelector('.dorsk-bar-cancel') as HTMLButtonElement;
        fireEvent.click(cancel);
        expect(cancel.disabled).toBe(true);
        expect(t.calls.filter((c) => c.cmd === 'dorsk_cancel')).toHaveLength(1);
    });
});
