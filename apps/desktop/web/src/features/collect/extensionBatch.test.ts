import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import type { PayloadOf } from '../../api/contract.gen';
import { BATCH_MS, createExtensionBatch, type BatchServices } from './extensionBatch';

const batchEvent = (p: Partial<PayloadOf<'collect-batch'>>): PayloadOf<'collect-batch'> => ({
    added: [],
    duplicates: [],
    folderId: null,
    ...p,
});

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
    vi.useFakeTimers();
});
afterEach(() => {
    vi.useRealTimers();
});

function batch(prefs: Partial<ReturnType<BatchServices['prefs']>> = {}, focused = true) {
    const log: string[] = [];
    const actions: (() => void)[] = [];
    const services: BatchServices = {
        prefs: () => ({ notifyDuplicates: true, soundExtension: true, notifyExtension: true, collectAsk: false, ...prefs }),
        playSound: () => log.push('sound'),
        toast: (text, action) => {
            log.push(`toast ${text}`);
            if (action) actions.push(action.run);
        },
        hasFocus: () => focused,
        systemNotify: (title, body) => log.push(`system ${title}: ${body}`),
        reveal: (folder, ids) => log.push(`reveal ${folder} ${ids.join(',')}`),
        openVFolderPicker: (ids) => log.push(`picker ${ids.join(',')}`),
    };
    return { hook: createExtensionBatch(() => services), log, actions };
}

describe('extension batches', () => {
    it('three events 1 s apart make one toast 2.5 s after the last, counting every id', () => {
        const { hook, log, actions } = batch({ collectAsk: true }, false);
        hook.push(batchEvent({ added: [1, 2], folderId: 4 }));
        vi.advanceTimersByTime(1000);
        hook.push(batchEvent({ added: [3], duplicates: [9] }));
        vi.advanceTimersByTime(1000);
        hook.push(batchEvent({ added: [4] }));
        vi.advanceTimersByTime(BATCH_MS - 1);
        expect(log).toEqual([]);
        vi.advanceTimersByTime(1);
        expect(log).toEqual([
            'sound',
            'toast 4 item(s) added via extension. 1 already in the library, not saved again',
            'system Zelvik Ateln: 4 item(s) added via extension. 1 already in the library, not saved again',
            'picker 1,2,3,4',
        ]);
        actions[0]();
        expect(log[log.length - 1]).toBe('reveal 4 1,2,3,4');
    });

    it.each([
        ['only duplicates with notifyDuplicates off', { notifyDuplicates: false }, { duplicates: [5] }, []],
        ['nothing at all', {}, { added: [], duplicates: [] }, []],
        ['duplicates alone still tell, revealing them', { notifyExtension: false }, { duplicates: [5] }, ['toast 1 already in the library, not saved again', 'reveal null 5']],
        ['additions without notifyExtension only sound', { notifyExtension: false }, { added: [7] }, ['sound']],
    ])('%s', (_name, prefs, payload, expected) => {
        const { hook, log, actions } = batch(prefs);
        hook.push(batchEvent(payload));
        vi.advanceTimersByTime(BATCH_MS);
        actions.forEach((a) => a());
        expect(log).toEqual(expected);
    });
});
