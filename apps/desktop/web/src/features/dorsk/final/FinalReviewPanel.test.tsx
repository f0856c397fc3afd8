import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FinalDto, FinalLogItem, FinalSummary, Message } from '../../../api/contract.gen';
import { resetI18nForTests, setLanguage, translate as t } from '../../../i18n';
import { settle } from '../../../testing/settle';
import { MemoryTransport, setTransport } from '../../../transport';
import { FinalReviewPanel, firstUnreadId, timelineText } from './FinalReviewPanel';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    cleanup();
    setTransport(null);
});

const by = { type: 'client', id: null, name: null };
const entry = (o: Partial<FinalLogItem>): FinalLogItem => ({ id: 1, at: Date.UTC(2026, 2, 7, 2, 5), kind: 'final.round_sent', photoId: 'p1', by, ...o });

describe('timelineText', () => {
    it.each<[string, Partial<FinalLogItem>, () => string | null]>([
        ['first round', { version: 1 }, () => t('final.tlSentFirst')],
        ['a round without a version is the first', {}, () => t('final.tlSentFirst')],
        ['a fix', { version: 2 }, () => t('final.tlSent')],
        ['changes with regions', { kind: 'final.review', verdict: 'changes', regions: [{ x: 0, y: 0, w: 1, h: 1, shape: 'rect', note: '' }] }, () => `${t('final.tlChanges')} · ${t('final.tlRegions', { n: '1' })}`],
        ['changes with a note', { kind: 'final.review', verdict: 'changes', note: 'Sáng hơn', regions: [] }, () => `${t('final.tlChanges')} · “Sáng hơn”`],
        ['approved', { kind: 'final.review', verdict: 'ok' }, () => t('final.tlOk')],
        ['other kinds have none', { kind: 'final.reopened' }, () => null],
    ])('%s', (_name, o, want) => {
        expect(timelineText(entry(o), t)).toBe(want());
    });
});

const msg = (id: string, author: string, o: Partial<Message> = {}): Message => ({
    id, photoId: null, author, by: author === 'client' ? 'Lan' : null, text: `text ${id}`, at: Date.now(), kind: 'message', clientId: null, deviceId: null, reviewId: null, ...o,
});

it('the first unread is counted back from the client messages', () => {
    const list = [msg('a', 'client'), msg('b', 'studio'), msg('c', 'client'), msg('d', 'client')];
    expect([0, 1, 2, 3, 9].map((n) => firstUnreadId(list, n))).toEqual([null, 'd', 'c', 'a', 'a']);
});

const record = (o: Partial<FinalDto> = {}): FinalDto => ({
    albumId: 5, phase: 'final', round: 2, approvedAt: null, approvalDigest: null, delivery: null, counts: { total: 3, ok: 1, changes: 1, updated: 0, none: 1 }, unread: 0,
    photos: [
        {
            photoId: 'p1', kestaItemId: 11, sourceKestaItemId: null, fileName: 'a <b>.jpg', relDir: '', version: 2, state: 'changes', comments: 0,
            latestReview: {
                reviewId: 'r1', version: 2, verdict: 'changes', note: 'Da sáng hơn', via: 'web', clientName: null, at: 1,
                regions: [
                    { x: 0.1, y: 0.2, w: 0.3, h: 0.4, shape: 'rect', note: 'Mắt' },
                    { x: 0.5, y: 0.5, w: 0.2, h: 0.2, shape: 'ellipse', note: '' },
                ],
            },
        },
        { photoId: 'p2', kestaItemId: 12, sourceKestaItemId: null, fileName: 'ok.jpg', relDir: 'Lễ', version: 1, state: 'ok', comments: 0, latestReview: null },
    ],
    ...o,
});

const summary = (o: Partial<FinalSummary> = {}): FinalSummary => ({
    albumId: 5, albumTitle: 'An', hasCode: true, total: 3, unmatched: 0, newCount: 0, changedCount: 0, settlingCount: 0, byDir: [], changed: [], roots: [], suggested: null, ...o,
});

interface Setup {
    rec?: FinalDto;
    log?: () => unknown;
    sum?: () => unknown;
    messages?: () => unknown;
}

function show({ rec = record(), log = () => [entry({ id: 1, version: 1 }), entry({ id: 2, version: 2 })], sum = () => summary(), messages = () => ({ messages: [], more: false, unread: 0 }) }: Setup = {}) {
    const tr = new MemoryTransport(true);
    tr.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    tr.handle('dorsk_final_log', log);
    tr.handle('dorsk_final_summary', sum);
    tr.handle('dorsk_messages', messages);
    tr.handle('dorsk_mark_read', () => {
        throw 'offline';
    });
    tr.handle('dorsk_final_reopen', () => null);
    tr.handle('dorsk_post_message', (a) => msg('new', 'studio', { text: String(a.text) }));
    setTransport(tr);
    const cb = { toast: vi.fn(), onChanged: vi.fn(), onSendEdited: vi.fn() };
    const view = render(<FinalReviewPanel record={rec} {...cb} />);
    return { tr, view, ...cb };
}

const calls = (tr: MemoryTransport, cmd: string) => tr.calls.filter((c) => c.cmd === cmd);

describe('FinalReviewPanel', () => {
    it('lists the photo that needs changes with its numbered marks, notes as text and timeline', async () => {
        show();
        await settle();
        expect(screen.getByText(t('final.requests'))).toBeTruthy();
        expect(screen.getByText('a <b>.jpg')).toBeTruthy();
        expect(screen.queryByText('ok.jpg')).toBeNull();
        const marks = [...document.querySelectorAll('.final-mark')];
        expect(marks.map((m) => [m.textContent, m.className])).toEqual([
            ['1', 'final-mark final-mark-rect'],
            ['2', 'final-mark final-mark-ring'],
        ]);
        expect((marks[0] as HTMLElement).style.left).toBe('10%');
        expect(screen.getByText('“Da sáng hơn”')).toBeTruthy();
        expect(screen.getByText('Mắt')).toBeTruthy();
        // V1 under a photo at V2 opens the evidence; V2 is plain.
        const vmarks = [...document.querySelectorAll('.final-vmark')];
        expect(vmarks.map((v) => [v.tagName, v.textContent])).toEqual([
            ['BUTTON', 'V1'],
            ['SPAN', 'V2'],
        ]);
        expect(vmarks[0].getAttribute('title')).toBe(t('final.evidenceOpen', { v: 1 }));
    });

    it('a locally edited photo gets its pill and a last line, and Send edited is locked while approved', async () => {
        const { onSendEdited } = show({
            rec: record({ approvedAt: Date.UTC(2026, 2, 7), approvalDigest: 'a1b2c3d4e5' }),
            sum: () => summary({ changedCount: 1, changed: [{ itemId: 11, fileName: 'a <b>.jpg', relDir: '', mtimeMs: null }] }),
        });
        await settle();
        expect(screen.getByText(t('final.stEditedLocal'))).toBeTruthy();
        expect(document.querySelector('.final-local')?.textContent).toContain(`V3 ${t('final.tlLocal')}`);
        const send = screen.getByText(t('final.sendEdited', { n: '1' })) as HTMLButtonElement;
        expect(send.disabled).toBe(true);
        expect(send.title).toBe(t('final.sendLocked'));
        fireEvent.click(send);
        expect(onSendEdited).not.toHaveBeenCalled();
        expect(document.querySelector('.final-approved')?.textContent).toContain(`${t('final.digest')} A1B2-C3D4`);
    });

    it('reopens an approved review with a toast and tells the page', async () => {
        const { toast, onChanged, tr } = show({ rec: record({ approvedAt: 1 }) });
        await settle();
        fireEvent.click(screen.getByText(t('final.reopen')));
        await settle();
        expect(calls(tr, 'dorsk_final_reopen')).toHaveLength(1);
        expect(toast).toHaveBeenCalledWith(t('final.reopened'));
        expect(onChanged).toHaveBeenCalledTimes(1);
    });

    it('reads the summary again on focus, never two at a time, and a failing log keeps the old entries', async () => {
        let logFails = false;
        const { tr, view } = show({
            log: () => {
                if (logFails) throw 'offline';
                return [entry({ id: 1, version: 1 })];
            },
        });
        await settle();
        expect(calls(tr, 'dorsk_final_summary')).toHaveLength(1);
        act(() => {
            window.dispatchEvent(new Event('focus'));
            window.dispatchEvent(new Event('focus'));
        });
        await settle();
        expect(calls(tr, 'dorsk_final_summary')).toHaveLength(2);
        logFails = true;
        view.rerender(<FinalReviewPanel record={record({ round: 3 })} toast={() => {}} onChanged={() => {}} onSendEdited={() => {}} />);
        await settle();
        expect(calls(tr, 'dorsk_final_log')).toHaveLength(2);
        expect(document.querySelectorAll('.final-timeline li')).toHaveLength(1);
    });

    it('chat: marks read up to the last message, shows the new line, and sends the trimmed text', async () => {
        const list = [msg('a', 'client'), msg('b', 'client', { text: '<img src=x>' }), msg('c', 'client', { kind: 'review' })];
        const { tr } = show({ messages: () => ({ messages: list, more: false, unread: 1 }) });
        await settle();
        expect(calls(tr, 'dorsk_mark_read').map((c) => c.args.upTo)).toEqual(['c']);
        expect(screen.getByText(t('final.today'))).toBeTruthy();
        expect(screen.getByText('<img src=x>')).toBeTruthy();
        expect(document.querySelectorAll('.final-msg')).toHaveLength(2);
        const newLine = screen.getByText(t('final.newMsgs'));
        expect(newLine.nextElementSibling?.textContent).toContain('<img src=x>');
        const input = screen.getByPlaceholderText(t('final.msgPlaceholder')) as HTMLInputElement;
        expect(input.maxLength).toBe(2000);
        fireEvent.change(input, { target: { value: '   ' } });
        fireEvent.keyDown(input, { key: 'Enter' });
        fireEvent.change(input, { target: { value: '  Dạ em gửi lại  ' } });
        fireEvent.keyDown(input, { key: 'Enter', isComposing: true });
        await settle();
        expect(calls(tr, 'dorsk_post_message')).toHaveLength(0);
        fireEvent.keyDown(input, { key: 'Enter' });
        await settle();
        expect(calls(tr, 'dorsk_post_message').map((c) => c.args.text)).toEqual(['Dạ em gửi lại']);
        const shown = [...document.querySelectorAll('.final-msg')];
        expect(shown[shown.length - 1].className).toContain('final-msg-studio');
        expect(shown[shown.length - 1].textContent).toContain('Dạ em gửi lại');
        expect(input.value).toBe('');
    });

    it('the chat scrolls to its end as messages arrive, where scrolling answers a promise', async () => {
        const scrolled = vi.fn(() => Promise.resolve());
        Element.prototype.scrollIntoView = scrolled as unknown as Element['scrollIntoView'];
        try {
            show({ messages: () => ({ messages: [msg('a', 'client')], more: false, unread: 0 }) });
            await settle();
            const input = screen.getByPlaceholderText(t('final.msgPlaceholder'));
            fireEvent.change(input, { target: { value: 'Dạ' } });
            fireEvent.keyDown(input, { key: 'Enter' });
            await settle();
            expect(document.querySelectorAll('.final-msg')).toHaveLength(2);
            expect(scrolled).toHaveBeenCalledTimes(3);
        } finally {
            delete (Element.prototype as Partial<Element>).scrollIntoView;
        }
    });

    it('a failing message load shows an empty chat', async () => {
        show({
            messages: () => {
                throw 'offline';
            },
        });
        await settle();
        expect(screen.getByText(t('final.chatEmpty'))).toBeTruthy();
    });
});

describe('chat day separators', () => {
    afterEach(() => {
        vi.useRealTimers();
        delete process.env.TZ;
    });

    it('follow the local calendar day', async () => {
        process.env.TZ = 'Asia/Ho_Chi_Minh';
        vi.useFakeTimers({ toFake: ['Date'] });
        vi.setSystemTime(Date.UTC(2026, 2, 8, 2, 0));
        // 23:30 and 00:10 local fall on one UTC day but on two local ones.
        const list = [
            msg('a', 'client', { at: Date.UTC(2026, 2, 1, 3, 0) }),
            msg('b', 'client', { at: Date.UTC(2026, 2, 7, 16, 30) }),
            msg('c', 'studio', { at: Date.UTC(2026, 2, 7, 17, 10) }),
        ];
        show({ messages: () => ({ messages: list, more: false, unread: 0 }) });
        await settle();
        expect([...document.querySelectorAll('.final-day')].map((d) => d.textContent)).toEqual(['2026/03/01', t('final.yesterday'), t('final.today')]);
        expect([...document.querySelectorAll('.final-time')].map((d) => d.textContent)).toEqual(['10:00', '23:30', '00:10']);
    });
});
