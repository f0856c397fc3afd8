import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CardView, IngestAnalysis, IngestSettings } from '../../api/contract.gen';
import { Refusal } from '../../api/refusals';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { settle } from '../../testing/settle';
import { CardImportDialog } from './CardImportDialog';
import { fakeIngest, type FakeIngest } from './fakeIngest';
import type { Started } from './useSetup';

const ROOT = '/media/u/SONY';
const firstMs = new Date(2026, 0, 10, 0, 0, 10).getTime();

function cardView(over: Partial<CardView> = {}): CardView {
    return {
        root: ROOT,
        label: 'SONY',
        fingerprint: 'f',
        bus: 'sd',
        protocol: '',
        usbLinkMbps: null,
        capacity: null,
        photos: 40,
        videos: 0,
        skippedOther: 0,
        files: 40,
        bytes: 1000,
        firstMs,
        lastMs: firstMs + 3_600_000,
        cameras: ['ILCE-7M4'],
        workers: 1,
        status: { state: 'new', total: 40, copied: 0, safe: 0, missingBytes: 0, destOffline: 0, unread: 0, mismatched: 0, lastIngestMs: null, lastShow: null },
        sampleName: 'DSC00001.ARW',
        sampleMs: firstMs,
        ...over,
    };
}

const analysis = (n: number, over: Partial<IngestAnalysis> = {}): IngestAnalysis => ({
    rated: 3,
    locked: 1,
    segments: Array.from({ length: n }, (_, i) => ({ startMs: firstMs + i * 1000, endMs: firstMs + i * 1000 + 500, name: `Seg ${i + 1}`, count: 10 })),
    fromShow: false,
    savedOffset: null,
    ...over,
});

let fake: FakeIngest;
let started: Started[];

function setUp(opts: { settings?: IngestSettings; card?: Partial<CardView>; analysis?: (args: Record<string, unknown>) => IngestAnalysis } = {}) {
    fake.answers.set('getSettings', () => opts.settings ?? { dests: ['/d1'] });
    fake.answers.set('scanCard', () => cardView(opts.card));
    fake.answers.set('analyze', (args) => (opts.analysis ?? (() => analysis(2)))(args as Record<string, unknown>));
    fake.answers.set('previewName', (args) => ({ path: `/d1/${(args as { show: string }).show}/DSC00001.ARW`, unknown: [] }));
    render(<CardImportDialog ingest={fake.api} root={ROOT} onPick={() => {}} onClose={() => {}} onStarted={(s) => started.push(s)} />);
}

const argsOf = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args[0] as Record<string, unknown>);
// Lets the debounced loads fire and their answers land.
async function rest(ms = 250) {
    await settle();
    await act(async () => {
        vi.advanceTimersByTime(ms);
    });
    await settle();
}
// The show field offers the recent shows, which makes it a combobox.
const field = (name: string) => screen.getByRole(name === 'Show' ? 'combobox' : 'textbox', { name }) as HTMLInputElement;
const startButton = () => screen.getByRole('button', { name: /^(Start copying|Copy Again|Resume)$/ }) as HTMLButtonElement;

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    vi.useFakeTimers();
    fake = fakeIngest();
    started = [];
});
afterEach(() => {
    vi.useRealTimers();
});

describe('loading', () => {
    it('fills show and client once from a card copied before, and offers Copy Again', async () => {
        setUp({
            settings: { dests: ['/d1'], recent: [{ show: 'Cưới An', client: 'An & Bình', atMs: 1 }] },
            card: { status: { ...cardView().status, state: 'oneCopy', copied: 40, lastShow: 'Cưới An' } },
        });
        await settle();
        expect(field('Show').value).toBe('Cưới An');
        expect(field('Client').value).toBe('An & Bình');
        expect(startButton().textContent).toBe('Copy Again');
        fireEvent.change(field('Show'), { target: { value: '' } });
        await rest();
        expect(field('Show').value).toBe('');
    });

    it('shows only the title when the settings fail, and a scan failure without "Error: "', async () => {
        fake.answers.set('getSettings', () => Promise.reject('disk'));
        fake.answers.set('scanCard', () => Promise.reject('Error: Không đọc được thẻ'));
        const view = render(<CardImportDialog ingest={fake.api} root={ROOT} onPick={() => {}} onClose={() => {}} onStarted={() => {}} />);
        await settle();
        expect(screen.getByRole('dialog').textContent).toBe('Import from card');
        view.unmount();
        fake.answers.set('getSettings', () => ({}));
        render(<CardImportDialog ingest={fake.api} root={ROOT} onPick={() => {}} onClose={() => {}} onStarted={() => {}} />);
        await settle();
        expect(screen.getByText('Không đọc được thẻ')).toBeTruthy();
    });
});

describe('check copies again', () => {
    const safe = { state: 'safe', total: 40, copied: 40, safe: 40, missingBytes: 0, destOffline: 0, unread: 0, mismatched: 0, lastIngestMs: 1, lastShow: 'An' } as const;
    it('is offered for a card copied before, and names the copies that no longer match', async () => {
        setUp({ card: { status: safe } });
        await rest();
        expect(screen.getByText('Already in 2 places and verified. Last show: An.')).toBeTruthy();
        const mismatch = { rel: 'DCIM/100/DSC00007.ARW', code: 'verifyMismatch', detail: '/d2/An/DSC00007.ARW', os: null, osText: null };
        fake.answers.set('checkCopies', () => ({ checked: 80, errors: [mismatch], status: { ...safe, state: 'oneCopy', safe: 39 } }));
        fireEvent.click(screen.getByRole('button', { name: 'Check copies again' }));
        await rest();
        expect(argsOf('checkCopies')).toEqual([ROOT]);
        expect(screen.getByText('Copies that do not match the card or cannot be read: 1')).toBeTruthy();
        // Which copy: its path.
        expect(screen.getByText('DCIM/100/DSC00007.ARW: Verify failed: the copy does not match (xxHash): /d2/An/DSC00007.ARW')).toBeTruthy();
        // The card's notes follow the status the check left.
        expect(screen.getByText('Copied before, but only to 1 place: copy it to a second place too.')).toBeTruthy();
        fake.answers.set('checkCopies', () => ({ checked: 80, errors: [], status: safe }));
        fireEvent.click(screen.getByRole('button', { name: 'Check copies again' }));
        await rest();
        expect(screen.getByText('Every copy matches the card (80 read back).')).toBeTruthy();
    });

    it('is not offered for a new card', async () => {
        setUp();
        await rest();
        expect(screen.queryByRole('button', { name: 'Check copies again' })).toBeNull();
    });

    it('says so when the card is being copied meanwhile', async () => {
        setUp({ card: { status: safe } });
        await rest();
        fake.answers.set('checkCopies', () => Promise.reject(new Refusal('busy', 'busy')));
        fireEvent.click(screen.getByRole('button', { name: 'Check copies again' }));
        await rest();
        expect(screen.getByText('This card is already being copied.')).toBeTruthy();
    });
});

describe('camera clock and segments', () => {
    it('takes 23:59:30 for a first shot at 00:00:10 as a camera 40 s ahead', async () => {
        setUp();
        await rest();
        fireEvent.change(field('Real time'), { target: { value: '23:59:30' } });
        await rest();
        expect(argsOf('analyze').at(-1)).toMatchObject({ clockOffsetS: -40 });
        expect(screen.getByText('The camera is 40 s ahead · remembered for ILCE-7M4')).toBeTruthy();
        // Input that is no time of day changes nothing.
        fireEvent.change(field('Real time'), { target: { value: '25:00' } });
        await rest();
        expect(argsOf('analyze').at(-1)).toMatchObject({ clockOffsetS: -40 });
        fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
        await rest();
        expect(argsOf('analyze').at(-1)).toMatchObject({ clockOffsetS: 0 });
    });

    it('applies a saved offset only before the user sets the time', async () => {
        setUp({ analysis: () => analysis(1, { savedOffset: 120 }) });
        await rest();
        await rest();
        expect(argsOf('analyze').at(-1)).toMatchObject({ clockOffsetS: 120 });
        expect(screen.getByText('The camera is 2 min behind · remembered for ILCE-7M4')).toBeTruthy();
        fake.calls.length = 0;
        fake.answers.set('analyze', () => analysis(1, { savedOffset: null }));
        render(<CardImportDialog ingest={fake.api} root="/media/u/OTHER" onPick={() => {}} onClose={() => {}} onStarted={() => {}} />);
        await rest();
        const times = screen.getAllByRole('textbox', { name: 'Real time' });
        fireEvent.change(times[1], { target: { value: '00:00:20' } });
        fake.answers.set('analyze', () => analysis(1, { savedOffset: 300 }));
        await rest();
        await rest();
        expect(argsOf('analyze').filter((a) => a.root === '/media/u/OTHER').at(-1)).toMatchObject({ clockOffsetS: 10 });
    });

    it('keeps typed segment names over an offset change and empties them for a new break', async () => {
        setUp({ settings: { dests: ['/d1'], splitSegments: true } });
        await rest();
        const names = () => screen.getAllByRole('textbox', { name: 'Segment name' }) as HTMLInputElement[];
        fireEvent.change(names()[0], { target: { value: 'Lễ' } });
        fireEvent.change(field('Real time'), { target: { value: '00:01:10' } });
        await rest();
        expect(argsOf('analyze').at(-1)).toMatchObject({ clockOffsetS: 60 });
        expect(names().map((n) => n.value)).toEqual(['Lễ', 'Seg 2']);
        const gap = screen.getByRole('spinbutton', { name: 'Break in minutes' });
        fireEvent.change(gap, { target: { value: '45' } });
        fireEvent.blur(gap);
        await rest();
        expect(argsOf('analyze').at(-1)).toMatchObject({ gapMin: 45, resplit: true });
        expect(names().map((n) => n.value)).toEqual(['Seg 1', 'Seg 2']);
        expect(screen.getAllByText('00:00–00:00 · 10 photos')).toHaveLength(2);
    });

    it('adds the segment part to the folder template and takes it away again', async () => {
        setUp({ settings: { dests: ['/d1'], folderTemplate: '{showdate}_{show}' } });
        await rest();
        const split = screen.getByRole('checkbox', { name: 'Split into segments at breaks over' });
        fireEvent.click(split);
        expect(field('Folders').value).toBe('{showdate}_{show}/{segno}_{segment}');
        fireEvent.click(split);
        expect(field('Folders').value).toBe('{showdate}_{show}');
    });
});

describe('templates', () => {
    it('lists the fourteen tokens and puts the chosen one over the selection', async () => {
        setUp({ settings: { dests: ['/d1'], fileTemplate: '{original}_x' } });
        await rest();
        const file = field('File names');
        file.setSelectionRange(11, 12);
        fireEvent.select(file);
        fireEvent.click(screen.getAllByRole('button', { name: 'Insert field' })[1]);
        const items = screen.getAllByRole('menuitem');
        expect(items.map((i) => i.textContent)).toHaveLength(14);
        expect(items[0].textContent).toContain('{show}');
        expect(items[13].textContent).toContain('{segno}');
        fireEvent.click(screen.getByRole('menuitem', { name: /\{camera\}/ }));
        expect(field('File names').value).toBe('{original}_{camera}');
        expect(screen.queryByRole('menu')).toBeNull();
        await rest();
        expect(argsOf('previewName').at(-1)).toMatchObject({ fileTemplate: '{original}_{camera}' });
    });
});

describe('start', () => {
    it('previews an empty show with the field\'s label while Start waits for a show', async () => {
        setUp();
        await rest();
        expect(argsOf('previewName').at(-1)).toMatchObject({ show: 'Show', root: ROOT, segments: [] });
        expect(screen.getByTestId('ig-preview').textContent).toBe('Example: /d1/Show/DSC00001.ARW');
        expect(screen.getByText('Enter the show name.')).toBeTruthy();
        expect(startButton().disabled).toBe(true);
    });

    it('keeps Start disabled for a card without files', async () => {
        setUp({ card: { files: 0, photos: 0 } });
        await rest();
        fireEvent.change(field('Show'), { target: { value: 'Cưới An' } });
        expect(startButton().disabled).toBe(true);
    });

    it('asks for different destinations, and the second only after the first', async () => {
        setUp({ settings: { dests: [] } });
        await rest();
        const choose = () => screen.getAllByRole('button', { name: 'Choose…' }) as HTMLButtonElement[];
        expect(choose()[1].disabled).toBe(true);
        fake.answers.set('pickFolder', () => '/same');
        fireEvent.click(choose()[0]);
        await settle();
        fireEvent.click(choose()[1]);
        await settle();
        fireEvent.change(field('Show'), { target: { value: 'S' } });
        expect(screen.getByText('The two destinations must be different.')).toBeTruthy();
        expect(screen.getByRole('checkbox', { name: 'Back up later, from destination 1' })).toBeTruthy();
        fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
        expect(screen.queryByText('The two destinations must be different.')).toBeNull();
    });

    it('saves the settings, then starts, and reports the run', async () => {
        setUp();
        await rest();
        fireEvent.change(field('Show'), { target: { value: ' Cưới An ' } });
        fireEvent.click(startButton());
        await settle();
        const order = fake.calls.map((c) => c.cmd).filter((c) => c === 'setSettings' || c === 'start');
        expect(order).toEqual(['setSettings', 'start']);
        expect(argsOf('start')[0]).toMatchObject({ root: ROOT, show: 'Cưới An', dests: ['/d1'], xmp: { show: 'Cưới An' }, backupLater: false });
        expect(started).toEqual([{ root: ROOT, card: cardView(), show: 'Cưới An' }]);
    });

    it.each([
        [new Refusal('busy', 'busy'), 'This card is already being copied.'],
        ['Error: Cần tên show', 'Error: Cần tên show'],
    ])('shows a failed start: %s', async (err, text) => {
        setUp();
        await rest();
        fake.answers.set('start', () => Promise.reject(err));
        fireEvent.change(field('Show'), { target: { value: 'S' } });
        fireEvent.click(startButton());
        await settle();
        expect(screen.getByText(text)).toBeTruthy();
        expect(startButton().disabled).toBe(false);
        expect(started).toEqual([]);
    });
});
