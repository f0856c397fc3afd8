import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { MemoryTransport, setTransport } from '../../transport';
import { CardImportManager } from './CardImportManager';
import { demoIngest, ingestFor, isDemo, resetDemoForTests, type DemoWindow } from './demo';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    vi.useFakeTimers();
    resetDemoForTests();
});
afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
});

const w = window as Window & DemoWindow;
const pass = (ms: number) =>
    act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
    });
const dialog = () => screen.getByRole('dialog');

describe('demo mode', () => {
    it('answers only in a tab without the application, unless a test answers itself', () => {
        setTransport(new MemoryTransport(false));
        expect(isDemo()).toBe(true);
        expect(ingestFor().pickerKey).toBe(true);
        setTransport(new MemoryTransport(true));
        expect(isDemo()).toBe(false);
        setTransport(new MemoryTransport(false).handle('ingest_state', () => ({ running: [], lastDone: [] })));
        expect(isDemo()).toBe(false);
    });

    it('plays inserted cards, a copy with one read error, busy, and a USB 2 card', async () => {
        render(<CardImportManager ingest={demoIngest()} onDorsk={() => {}} onDrive={() => {}} toast={() => {}} />);
        await pass(0);
        act(() => w.__mockCardInsert!(false, 0));
        await pass(400);
        expect(within(dialog()).getByText('SONY-A7IV · ILCE-7M4')).toBeTruthy();
        expect(within(dialog()).getByText('1,248 photos · 6 videos · 4.70 GB · card of 128.00 GB')).toBeTruthy();
        act(() => w.__mockCardInsert!(false, 1));
        act(() => w.__mockCardRemove!(0));
        await pass(400);
        expect(within(dialog()).getByText('EOS_DIGITAL · Canon EOS R6')).toBeTruthy();
        act(() => w.__mockCardRemove!(1));
        expect(screen.queryByRole('dialog')).toBeNull();

        const startSony = async () => {
            act(() => w.__mockCardInsert!(false, 0));
            await pass(400);
            fireEvent.change(within(dialog()).getByRole('combobox', { name: 'Show' }), { target: { value: 'Cưới An' } });
            fireEvent.click(within(dialog()).getAllByRole('button', { name: 'Choose…' })[0]);
            await pass(300);
            fireEvent.click(within(dialog()).getByRole('button', { name: 'Start copying' }));
            await pass(0);
        };
        await startSony();
        expect(screen.queryByRole('dialog')).toBeNull();
        await pass(3000);
        const panel = screen.getByRole('region', { name: 'Copying SONY-A7IV · Cưới An' });
        fireEvent.click(within(panel).getByRole('button', { name: '1 error' }));
        expect(within(panel).getByText('DCIM/100MSDCF/DSC00037.ARW: Card read error: input/output error (damaged card or poor contact)')).toBeTruthy();

        await startSony();
        expect(within(dialog()).getByText('This card is already being copied.')).toBeTruthy();
        fireEvent.click(within(dialog()).getByRole('button', { name: 'Cancel' }));

        act(() => w.__mockCardInsert!(true, 1));
        await pass(400);
        expect(within(dialog()).getByText('The reader is on a USB 2 link: copying will be slow. Plug it into a USB 3 port.')).toBeTruthy();
    });
});
