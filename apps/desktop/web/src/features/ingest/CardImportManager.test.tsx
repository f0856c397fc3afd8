import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { settle } from '../../testing/settle';
import { CardImportManager, initialManager, managerReducer, type ManagerAction, type ManagerState } from './CardImportManager';
import { done, fakeIngest, type FakeIngest } from './fakeIngest';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});

const run = (actions: ManagerAction[], from: ManagerState = initialManager) => actions.reduce(managerReducer, from);
const card = (root: string): ManagerAction => ({ type: 'card', root });
const removed = (root: string): ManagerAction => ({ type: 'removed', root });

describe('the manager\'s rules', () => {
    it.each<[string, ManagerAction[], Partial<ManagerState>]>([
        ['a card opens the dialog', [card('/a')], { open: { root: '/a' }, queue: [] }],
        ['a second card is queued once', [card('/a'), card('/b'), card('/b'), card('/a')], { open: { root: '/a' }, queue: ['/b'] }],
        ['closing opens the queued card', [card('/a'), card('/b'), { type: 'close' }], { open: { root: '/b' }, queue: [] }],
        ['a removed queued card is dropped', [card('/a'), card('/b'), removed('/b'), { type: 'close' }], { open: null, queue: [] }],
        ['removing the open card moves on', [card('/a'), card('/b'), removed('/a')], { open: { root: '/b' }, queue: [] }],
        ['removing the open card closes', [card('/a'), removed('/a')], { open: null }],
        ['the menu opens the picker', [{ type: 'openPicker' }], { open: 'picker' }],
        ['the menu does nothing while a dialog is open', [card('/a'), { type: 'openPicker' }], { open: { root: '/a' } }],
        ['a card while the picker is open waits', [{ type: 'openPicker' }, card('/a')], { open: 'picker', queue: ['/a'] }],
        ['picking a root opens its setup', [{ type: 'openPicker' }, card('/a'), { type: 'pick', root: '/a' }], { open: { root: '/a' }, queue: [] }],
    ])('%s', (_name, actions, expected) => {
        expect(run(actions)).toMatchObject(expected);
    });

    it('replaces the root\'s panel on a started run and numbers every panel', () => {
        const s = run([
            { type: 'running', entries: [{ root: '/a', label: 'A', show: 'One' }, { root: '/b', label: 'B', show: 'Two' }] },
            { type: 'running', entries: [{ root: '/a', label: 'A', show: 'One' }] },
            card('/a'),
            card('/c'),
            { type: 'started', root: '/a', label: 'A', show: 'Three', startedMs: 1000 },
        ]);
        expect(s.panels).toEqual([
            { root: '/b', label: 'B', show: 'Two', seq: 2, startedMs: 0 },
            { root: '/a', label: 'A', show: 'Three', seq: 3, startedMs: 1000 },
        ]);
        expect(s.open).toEqual({ root: '/c' });
    });

    it('closes a root\'s panels, and copy-again reopens its setup only when no dialog is open', () => {
        const base = run([{ type: 'started', root: '/a', label: 'A', show: 'S' }, { type: 'started', root: '/b', label: 'B', show: 'S' }]);
        expect(run([{ type: 'panelClose', root: '/a' }], base).panels.map((p) => p.root)).toEqual(['/b']);
        expect(run([{ type: 'copyAgain', root: '/a' }], base)).toMatchObject({ open: { root: '/a' }, panels: [{ root: '/b' }] });
        expect(run([card('/c'), { type: 'copyAgain', root: '/a' }], base).open).toEqual({ root: '/c' });
    });
});

describe('CardImportManager', () => {
    let fake: FakeIngest;
    beforeEach(() => {
        fake = fakeIngest();
        fake.answers.set('state', () => ({ running: [{ root: '/media/u/A', label: 'A', show: 'Cưới An', dests: ['/d'] }], lastDone: [] }));
        fake.answers.set('getSettings', () => new Promise(() => {}));
        fake.answers.set('scanCard', () => new Promise(() => {}));
        fake.answers.set('listCards', () => Promise.reject('no volumes'));
    });

    const mount = () =>
        render(<CardImportManager ingest={fake.api} onDorsk={() => {}} onDrive={() => {}} toast={() => {}} pickerKey={true} />);

    it('shows the panels of running copies and follows the card events', async () => {
        mount();
        await settle();
        expect(screen.getByRole('region', { name: 'Copying A · Cưới An' })).toBeTruthy();
        act(() => fake.emit('open'));
        await settle();
        expect(screen.getByText('Choose a card')).toBeTruthy();
        // A failed card list reads as no card.
        expect(screen.getByText('No card found. Insert a card or choose a folder.')).toBeTruthy();
        act(() => fake.emit('card', { root: '/media/u/B', label: 'B' }));
        fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
        expect(screen.getByText('Import from card')).toBeTruthy();
        expect(fake.calls.filter((c) => c.cmd === 'scanCard').map((c) => c.args)).toEqual([['/media/u/B']]);
        act(() => fake.emit('cardRemoved', { root: '/media/u/B', label: 'B' }));
        expect(screen.queryByRole('dialog')).toBeNull();
        // The panel outlives the dialogs and goes with its own close.
        act(() => fake.emit('done', done({ root: '/media/u/A' })));
        fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[0]);
        expect(screen.queryByRole('region')).toBeNull();
    });

    // Two bodies' cards carry one label: each panel then names the start of its copy as well.
    it('tells panels of cards with one label apart by their start', async () => {
        const at = (h: number, m: number) => new Date(2026, 0, 10, h, m, 5).getTime();
        fake.answers.set('state', () => ({
            running: [
                { root: '/media/u/EOS_DIGITAL', label: 'EOS_DIGITAL', show: 'An', dests: ['/d'], startedMs: at(9, 1) },
                { root: '/media/u/EOS_DIGITAL1', label: 'EOS_DIGITAL', show: 'An', dests: ['/d'], startedMs: at(9, 2) },
                { root: '/media/u/B', label: 'B', show: 'An', dests: ['/d'], startedMs: at(9, 3) },
            ],
            lastDone: [],
        }));
        mount();
        await settle();
        expect(screen.getByRole('region', { name: 'Copying EOS_DIGITAL (09:01:05) · An' })).toBeTruthy();
        expect(screen.getByRole('region', { name: 'Copying EOS_DIGITAL (09:02:05) · An' })).toBeTruthy();
        expect(screen.getByRole('region', { name: 'Copying B · An' })).toBeTruthy();
    });

    it('opens the picker with Ctrl+Shift+I when asked to', async () => {
        mount();
        fireEvent.keyDown(window, { code: 'KeyI', key: 'I', ctrlKey: true, shiftKey: true });
        await settle();
        expect(screen.getByText('Choose a card')).toBeTruthy();
    });
});
