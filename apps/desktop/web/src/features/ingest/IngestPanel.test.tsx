import { act, fireEvent, render, screen, within } from '@testing-library/react';
import type { IngestErr, Slowdown } from '../../api/contract.gen';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { settle } from '../../testing/settle';
import { cardDone, done, fakeIngest, play, progress, readError, ROOT, runs, thumb, type FakeIngest } from './fakeIngest';
import { IngestPanel, lightLine } from './IngestPanel';
import { recordRuns, type RunBacklog } from './runBacklog';

let fake: FakeIngest;
let log: string[];

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    fake = fakeIngest();
    log = [];
});
afterEach(() => {
    vi.useRealTimers();
});

function mount(root = ROOT, backlog?: RunBacklog) {
    return render(
        <IngestPanel
            root={root}
            backlog={backlog}
            label="CARD"
            show="Cưới An"
            ingest={fake.api}
            onDorsk={(ids, show) => log.push(`dorsk ${ids.join(',')} ${show}`)}
            onDrive={(ids, show) => log.push(`drive ${ids.join(',')} ${show}`)}
            toast={(text) => log.push(`toast ${text}`)}
            onClose={() => log.push('close')}
            onCopyAgain={() => log.push('again')}
        />,
    );
}

const send = (script: Parameters<typeof play>[1]) => act(() => play(fake, script));
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const calls = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('while the run goes on', () => {
    it('reads the progress line, the bar and the current file', () => {
        mount();
        expect(screen.getByText('Preparing…')).toBeTruthy();
        expect(screen.getByRole('region', { name: 'Copying CARD · Cưới An' })).toBeTruthy();
        send([['progress', progress({ filesDone: 1, filesTotal: 3, bytesDone: 1024, bytesTotal: 3072, mbps: 91.6, etaS: 2.2, current: '/media/u/CARD/DCIM/100/A.ARW' })]]);
        expect(screen.getByText('1 / 3 files · 1.00 KB / 3.00 KB · 92 MB/s · about 2 s left')).toBeTruthy();
        expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('33');
        expect(screen.getByText('/media/u/CARD/DCIM/100/A.ARW').getAttribute('title')).toBe('/media/u/CARD/DCIM/100/A.ARW');
        // Without a byte total the bar follows the files; it never goes past the end; no eta once bytes are done.
        send([['progress', progress({ filesDone: 3, filesTotal: 4, mbps: 0, etaS: 1 })]]);
        expect(screen.getByText('3 / 4 files')).toBeTruthy();
        expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('75');
        send([['progress', progress({ filesDone: 4, filesTotal: 4, bytesDone: 5000, bytesTotal: 4000, etaS: 0, verifyPending: 2 })]]);
        expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100');
        expect(screen.getByText('4 / 4 files · 4.88 KB / 3.91 KB')).toBeTruthy();
        expect(screen.getByText('Verifying 2 files…')).toBeTruthy();
    });

    it.each<[Slowdown, string, boolean]>([
        [{ kind: 'usb2', link_mbps: 480 }, 'The card reader runs at USB 2 speed: plug it into a USB 3 port to copy faster.', true],
        [{ kind: 'card', mbps: 41.7 }, 'The card itself reads slowly (42 MB/s).', false],
        [{ kind: 'dest', mbps: 12, index: 1 }, 'Destination 2 writes slowly (12 MB/s).', true],
    ])('shows the slow note for %j', (slow, text, warn) => {
        mount();
        send([['progress', progress({ slow })]]);
        expect(screen.getByText(text).classList.contains('warn')).toBe(warn);
    });

    it.each([
        [cardDone({ errors: 2 }), 'The card was read with 2 errors. Wait for the backup to finish before formatting it.', true],
        [cardDone({ ejected: true }), 'The card is read and ejected: you can take it out. Wait for the backup to finish before formatting it.', false],
        [cardDone(), 'The card is read: you can take it out. Wait for the backup to finish before formatting it.', false],
    ])('notes the card done: %j', (payload, text, warn) => {
        mount();
        send([['cardDone', payload]]);
        expect(screen.getByText(text).classList.contains('warn')).toBe(warn);
    });

    it('adds the eject failure to the card-done note', () => {
        mount();
        send([['cardDone', cardDone({ ejected: false, ejectError: 'device busy' })]]);
        expect(screen.getByText('Could not eject the card: device busy')).toBeTruthy();
    });

    it('cancels once and says it is stopping', async () => {
        mount();
        send([['progress', progress({ current: 'DCIM/100/A.ARW' })]]);
        fireEvent.click(button('Cancel'));
        await settle();
        expect(calls('cancel')).toEqual([[ROOT]]);
        expect((button('Cancel') as HTMLButtonElement).disabled).toBe(true);
        expect(screen.getByText('Stopping…')).toBeTruthy();
        expect(screen.queryByText('DCIM/100/A.ARW')).toBeNull();
    });

    it('folds to a chip during the backup phase and unfolds on the result', () => {
        mount();
        send(runs.backupLater().slice(0, 3));
        expect(screen.getByRole('region', { name: 'Backing up CARD · Cưới An' })).toBeTruthy();
        fireEvent.click(button('Hide'));
        const chip = button('CARD · backing up · 42% · 160 MB/s');
        expect(chip.getAttribute('title')).toBe('Show the copy');
        send([['progress', progress({ phase: 'backup', filesDone: 5, filesTotal: 10 })]]);
        expect(button('CARD · backing up · 0%')).toBeTruthy();
        send(runs.backupLater().slice(3));
        expect(screen.getByRole('region', { name: 'Copied CARD · Cưới An' })).toBeTruthy();
        expect(screen.getByText('Card free after 30 s · 10 files backed up afterwards')).toBeTruthy();
    });

    it('ignores payloads of other roots and stops listening on unmount', () => {
        const view = mount();
        send([
            ['progress', progress({ root: '/media/u/OTHER', filesTotal: 9, filesDone: 1 })],
            ['thumb', thumb(1, 0, '/media/u/OTHER')],
            ['error', readError(1, { root: '/media/u/OTHER' })],
            ['done', done({ root: '/media/u/OTHER' })],
        ]);
        expect(screen.getByText('Preparing…')).toBeTruthy();
        expect(screen.queryByTestId('ig-strip')).toBeNull();
        expect(screen.queryByText('1 error')).toBeNull();
        expect(fake.listeners('done')).toBe(1);
        view.unmount();
        expect((['progress', 'thumb', 'error', 'cardDone', 'done'] as const).map((e) => fake.listeners(e))).toEqual([0, 0, 0, 0, 0]);
    });
});

// What a studio saw go wrong, each by its event: the fatal line names the system's reason, a run
// a fatal error stopped is titled as stopped, a pulled card's note says it was pulled, and an
// eject failure is a sentence that says what to do.
// A copy that went wrong on its disk and was written again is the first sign of a failing disk or
// cable: the panel counts it while the copies are read back, and names each one in the result.
describe('repaired copies', () => {
    it('are counted during the run and named in the result', () => {
        mount();
        send([['progress', progress({ filesDone: 3, filesTotal: 3, verifyPending: 1, repaired: 1 })]]);
        expect(screen.getByText('Copies that did not match the card, copied again: 1')).toBeTruthy();
        const repaired = [{ rel: 'DCIM/100/DSC00002.JPG', path: '/dest/show/DSC00002.JPG', dest: 0 }];
        send([['done', done({ repaired, status: { ...done().status, state: 'safe', safe: 120 } })]]);
        expect(screen.getByText('Copies that did not match the card and were copied again: 1')).toBeTruthy();
        expect(screen.getByText('DCIM/100/DSC00002.JPG: /dest/show/DSC00002.JPG')).toBeTruthy();
        expect(screen.getByText('Safe to format the card')).toBeTruthy();
    });

    it('say nothing when there were none', () => {
        mount();
        send([['done', done()]]);
        expect(screen.queryByText(/copied again/)).toBeNull();
    });
});

describe('what the panel says when things go wrong', () => {
    const readOnly: IngestErr = { rel: '', code: 'write', detail: '/backup', os: 'readOnly', osText: 'Read-only file system' };
    const full: IngestErr = { rel: '', code: 'noSpace', detail: '/backup: 0.9 GB / 0.0 GB', os: 'full', osText: 'No space left on device' };
    it.each([
        [
            'a read-only destination',
            [['done', done({ fatal: readOnly, copied: 0, status: { ...done().status, state: 'new', copied: 0 } })]],
            ['Stopped: CARD · Cưới An', 'Write error at the destination: /backup: the drive is read-only'],
        ],
        [
            'a backup disk that filled mid-run',
            [['done', done({ fatal: full, copied: 114 })]],
            ['Stopped: CARD · Cưới An', 'Not enough space on the destination (needed / free): /backup: 0.9 GB / 0.0 GB: the drive is full'],
        ],
        [
            'a card pulled before its card phase ended',
            [['cardDone', cardDone({ errors: 1, cardRemoved: true })]],
            ['Copying CARD · Cưới An', 'The card was removed before it was read to the end: copy it again once it is back. Wait for the backup to finish before formatting it.'],
        ],
        [
            'an eject with no disk service',
            [['cardDone', cardDone({ ejected: false, ejectError: 'Could not connect: No such file or directory', ejectKind: 'noService' })]],
            ['Copying CARD · Cưới An', 'The card could not be ejected: this computer has no disk service to ask. Unmount it in the file manager before you take it out.'],
        ],
        [
            'an eject of a card still in use',
            [['done', done({ ejected: false, ejectError: 'Device or resource busy', ejectKind: 'busy' })]],
            ['Copied CARD · Cưới An', 'The card could not be ejected: a program is still using it. Close that program, then eject the card in the file manager.'],
        ],
    ] as [string, Parameters<typeof play>[1], [string, string]][])('%s', (_what, script, [title, text]) => {
        mount();
        send(script);
        expect(screen.getByRole('region', { name: title })).toBeTruthy();
        expect(screen.getByText(text)).toBeTruthy();
        expect(screen.queryByText(/Could not connect|resource busy/)).toBeNull();
    });

    it('says it in Vietnamese too', () => {
        setLanguage('vi');
        mount();
        send([['done', done({ fatal: readOnly, copied: 0, ejected: false, ejectError: 'x', ejectKind: 'noService' })]]);
        expect(screen.getByText('Lỗi ghi ở đích: /backup: ổ chỉ đọc')).toBeTruthy();
        expect(screen.getByRole('region', { name: 'Đã dừng: CARD · Cưới An' })).toBeTruthy();
        expect(screen.getByText(/^Không đẩy được thẻ ra: máy này không có dịch vụ quản lý ổ đĩa/)).toBeTruthy();
    });
});

describe('events sent before the panel listens', () => {
    it('are shown once, in order, and only for its own card; a closed panel leaves later runs to the next', () => {
        const backlog = recordRuns(fake.api);
        send([
            ['progress', progress({ filesDone: 1, filesTotal: 3 })],
            ['thumb', thumb(1)],
            ['thumb', thumb(2, 0, '/media/u/OTHER')],
            ['progress', progress({ filesDone: 2, filesTotal: 3 })],
            ['thumb', thumb(2)],
        ]);
        const view = mount(ROOT, backlog);
        expect(screen.getByText('2 / 3 files')).toBeTruthy();
        expect(screen.getByTestId('ig-strip').querySelectorAll('img')).toHaveLength(2);
        send([['thumb', thumb(3)]]);
        expect(screen.getByTestId('ig-strip').querySelectorAll('img')).toHaveLength(3);
        // While the panel follows the card nothing more is kept for it; the other card's stays.
        expect(backlog.claim(ROOT)).toEqual([]);
        backlog.release(ROOT);
        expect(backlog.claim('/media/u/OTHER').map((e) => e.kind)).toEqual(['thumb']);
        view.unmount();
        send([['done', done()]]);
        expect(backlog.claim(ROOT).map((e) => e.kind)).toEqual(['done']);
        backlog.stop();
        expect(fake.listeners('thumb')).toBe(0);
    });
});

describe('caps', () => {
    it('keeps the first 4,000 of 5,000 thumbnails and shows the last 24 kept in the strip', () => {
        mount();
        send(runs.manyThumbs(5000));
        const strip = screen.getByTestId('ig-strip');
        const imgs = strip.querySelectorAll('img');
        expect(imgs).toHaveLength(24);
        expect(imgs[0].getAttribute('title')).toBe(thumb(3976).name);
        expect(imgs[23].getAttribute('title')).toBe(thumb(3999).name);
        fireEvent.click(button('Pick for the client…'));
        // A plain selector: a role query walks the accessibility tree once per option.
        expect(screen.getByRole('dialog').querySelectorAll('[role="option"]')).toHaveLength(4000);
        expect(screen.getByText('0 of 4,000 chosen')).toBeTruthy();
    });

    it('keeps 500 of 600 errors and lists the first 200', () => {
        mount();
        send(runs.manyErrors(600));
        fireEvent.click(button('500 errors'));
        const lines = screen.getAllByRole('listitem');
        expect(lines).toHaveLength(200);
        expect(lines[0].textContent).toBe('DCIM/100/F0.ARW: Card read error: input/output error (damaged card or poor contact)');
        expect(lines[0].getAttribute('title')).toBe('DCIM/100/F0.ARW: Card read error: Input/output error');
    });

    it('never clears the lists when the result comes', () => {
        mount();
        send([...runs.manyThumbs(30), ['done', done({ errors: [readError(1)] })]]);
        expect(screen.getByTestId('ig-strip').querySelectorAll('img')).toHaveLength(24);
        expect(button('1 error')).toBeTruthy();
    });
});

describe('after the result', () => {
    it('shows a cancelled run with the cancelled line and Copy Again while the card is in', () => {
        mount();
        send(runs.cancelled());
        expect(screen.getByRole('region', { name: 'Cancelled: CARD · Cưới An' })).toBeTruthy();
        expect(screen.getByText('The copy was cancelled.')).toBeTruthy();
        expect(screen.getByText('Not safe to format the card yet')).toBeTruthy();
        expect(screen.getByText('8 files are not copied yet.')).toBeTruthy();
        fireEvent.click(button('Copy Again'));
        // The header's close replaces Hide; the footer has one too.
        for (const close of screen.getAllByRole('button', { name: 'Close' })) fireEvent.click(close);
        expect(log).toEqual(['again', 'close', 'close']);
        expect(screen.queryByRole('button', { name: 'Hide' })).toBeNull();
    });

    it.each([
        ['a safe run', done({ status: { ...done().status, state: 'safe' } })],
        ['a run ejected at the end', done({ ejected: true })],
        ['a run whose card was removed', done({ cardRemoved: true, status: { ...done().status, state: 'partial' } })],
    ])('offers no Copy Again after %s', (_name, result) => {
        mount();
        send([['done', result]]);
        expect(screen.queryByRole('button', { name: 'Copy Again' })).toBeNull();
    });

    it('reads the title, light and lines of a finished run', () => {
        mount();
        send([['done', done({ starred: 12, ejected: true, cardDoneMs: 1_045_400, backedUp: 4 })]]);
        expect(screen.getByRole('region', { name: 'Copied CARD · Cưới An' })).toBeTruthy();
        expect(screen.getByText('120 copied, 0 skipped · 92 MB/s · 1 min 1 s')).toBeTruthy();
        expect(screen.getByText('Card free after 45 s · 4 files backed up afterwards')).toBeTruthy();
        expect(screen.getByText('12 photos got their in-camera stars')).toBeTruthy();
        expect(screen.getByText('The card was ejected.')).toBeTruthy();
        send([['done', done({ cardRemoved: true, ejectError: 'gone' })]]);
        expect(screen.getByRole('region', { name: 'Stopped: CARD · Cưới An' })).toBeTruthy();
        expect(screen.getByText('The card was removed during the copy.')).toBeTruthy();
        expect(screen.getByText('Could not eject the card: gone')).toBeTruthy();
    });

    it('shows a fatal destMissing as the light line and no summary', () => {
        mount();
        send(runs.fatalDestMissing());
        expect(screen.getByText('Destination folder not found: /x')).toBeTruthy();
        expect(screen.queryByText(/copied,/)).toBeNull();
        expect(screen.queryByRole('button', { name: 'Upload to Google Drive' })).toBeNull();
        expect(screen.queryByRole('button', { name: 'Open report' })).toBeNull();
        expect(screen.queryByRole('button', { name: 'Show in Files' })).toBeNull();
    });

    it.each([
        ['safe', done({ status: { ...done().status, state: 'safe' }, errors: [readError(1)] }), 'Every file is in 2 places and verified.'],
        ['safe, not read back', done({ status: { ...done().status, state: 'safe' }, readBack: false }), 'Every file is in 2 places; the copies were not read back to check them.'],
        ['partial', done({ status: { ...done().status, state: 'partial', total: 10, copied: 7 } }), '3 files are not copied yet.'],
        ['new', done({ status: { ...done().status, state: 'new', total: 10, copied: 0 } }), '10 files are not copied yet.'],
        ['one copy with errors', done({ errors: [readError(1)] }), 'Some files failed: see the errors below.'],
        ['one copy', done(), 'Every file has only 1 copy so far (or is not verified yet): 2 places are needed.'],
        ['in 2 places, not read back', done({ status: { ...done().status, unread: 120 }, readBack: false }), 'Every file is in 2 places, not read back: copy again with read-back on to check the copies.'],
        ['a copy that does not match', done({ status: { ...done().status, safe: 119, mismatched: 1 } }), 'Copies that do not match the card: 1 file.'],
        ['fatal first', done({ fatal: readError(0, { code: 'noSpace', detail: '5 GB / 1 GB', os: 'full' }) }), 'Not enough space on the destination (needed / free): 5 GB / 1 GB: the drive is full'],
    ])('light line of %s', (_name, result, text) => {
        expect(lightLine(result, translate)).toBe(text);
    });

    it('opens the text report and reveals the show folder', async () => {
        mount();
        send([['done', done()]]);
        fireEvent.click(button('Open report'));
        fireEvent.click(button('Show in Files'));
        await settle();
        expect(calls('reveal')).toEqual([
            ['/dest/260101_Cưới An/report.txt', true],
            ['/dest/260101_Cưới An', false],
        ]);
    });
});

describe('bursts', () => {
    const withBursts = () => done({ bursts: 4, burstPhotos: 19 });

    it('groups once with the folder names of the interface language', async () => {
        fake.answers.set('groupBursts', () => 4);
        setLanguage('vi');
        mount();
        send([['done', withBursts()]]);
        expect(screen.getByText('Tìm thấy 4 loạt chụp liên tiếp (19 ảnh)')).toBeTruthy();
        const b = button('Gom loạt chụp');
        fireEvent.click(b);
        fireEvent.click(b);
        await settle();
        expect(calls('groupBursts')).toEqual([[ROOT, 'Chụp liên tiếp – {show}', '{i} · {time} · {n} ảnh']]);
        expect(log).toEqual(['toast Đã gom 4 loạt chụp vào thư mục']);
        const after = button('Đã gom loạt chụp') as HTMLButtonElement;
        expect(after.disabled).toBe(true);
        fireEvent.click(after);
        await settle();
        expect(calls('groupBursts')).toHaveLength(1);
    });

    it('leaves the button enabled after a failure and shows the text without "Error: "', async () => {
        fake.answers.set('groupBursts', () => Promise.reject('Error: Không còn kết quả lượt chép'));
        mount();
        send([['done', withBursts()]]);
        fireEvent.click(button('Group bursts'));
        await settle();
        expect(log).toEqual(['toast Error: Không còn kết quả lượt chép']);
        expect((button('Group bursts') as HTMLButtonElement).disabled).toBe(false);
        expect(calls('groupBursts')[0].slice(1)).toEqual(['Bursts – {show}', '{i} · {time} · {n} photos']);
    });

    it('has no bursts block without bursts', () => {
        mount();
        send([['done', done()]]);
        expect(screen.queryByRole('button', { name: 'Group bursts' })).toBeNull();
    });

    it('completes the result with the bursts that follow it, its own card only', () => {
        const backlog = recordRuns(fake.api);
        // The result and its bursts, both before the panel listens.
        send([['done', done()], ['bursts', { root: ROOT, bursts: 3, burstPhotos: 11 }]]);
        mount(ROOT, backlog);
        expect(screen.getByText('3 bursts found (11 photos)')).toBeTruthy();
        send([['bursts', { root: '/media/u/OTHER', bursts: 9, burstPhotos: 90 }]]);
        expect(screen.getByText('3 bursts found (11 photos)')).toBeTruthy();
        backlog.stop();
    });

    it('shows the bursts once they come after the result', () => {
        mount();
        send([['done', done()]]);
        expect(screen.queryByRole('button', { name: 'Group bursts' })).toBeNull();
        send([['bursts', { root: ROOT, bursts: 2, burstPhotos: 7 }]]);
        expect(screen.getByText('2 bursts found (7 photos)')).toBeTruthy();
        expect(button('Group bursts')).toBeTruthy();
    });
});

describe('hand-offs', () => {
    it('hands every copied file to Google Drive, or says none is in the library', async () => {
        const answers = [[], [7, 8]];
        fake.answers.set('libraryIds', () => answers.shift());
        mount();
        send([['done', done()]]);
        const drive = button('Upload to Google Drive');
        expect(drive.getAttribute('title')).toBe('Upload the copied photos and videos to Google Drive');
        fireEvent.click(drive);
        await settle();
        fireEvent.click(drive);
        await settle();
        expect(calls('libraryIds')).toEqual([
            [ROOT, null],
            [ROOT, null],
        ]);
        expect(log).toEqual(['toast None of these files is in the library.', 'drive 7,8 Cưới An']);
    });

    it('turns a failed hand-off into the error toast and ends busy', async () => {
        let fail = true;
        fake.answers.set('libraryIds', () => (fail ? Promise.reject(new Error('library locked')) : [1]));
        mount();
        send([['done', done()]]);
        fireEvent.click(button('Upload to Google Drive'));
        await settle();
        expect(log).toEqual(['toast Error: library locked']);
        fail = false;
        fireEvent.click(button('Upload to Google Drive'));
        await settle();
        expect(log.at(-1)).toBe('drive 1 Cưới An');
    });

    it('sends the client pick to Dorsk, keeping the dialog open on an empty answer', async () => {
        const answers = [[], [41, 42]];
        fake.answers.set('libraryIds', () => answers.shift());
        mount();
        send([...runs.manyThumbs(5)]);
        expect(screen.getByText('You can pick while the copy goes on.')).toBeTruthy();
        fireEvent.click(button('Pick for the client…'));
        const dialog = screen.getByRole('dialog');
        fireEvent.click(within(dialog).getByTitle(thumb(3).name));
        fireEvent.click(within(dialog).getByTitle(thumb(1).name));
        fireEvent.click(button('Create Zelvik Dorsk link'));
        await settle();
        expect(log).toEqual(['toast None of these files is in the library.']);
        expect(screen.getByRole('dialog')).toBeTruthy();
        fireEvent.click(button('Create Zelvik Dorsk link'));
        await settle();
        expect(calls('libraryIds')[1]).toEqual([ROOT, [thumb(1).path, thumb(3).path]]);
        expect(log.at(-1)).toBe('dorsk 41,42 Cưới An');
        expect(screen.queryByRole('dialog')).toBeNull();
    });
});
