import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import { NotificationBell } from './NotificationBell';
import { createNoticeStore } from './store';

const bell = () => document.querySelector('button.nc-bell') as HTMLButtonElement;
const centre = () => document.querySelector('.nc[role="dialog"]');

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
});
afterEach(cleanup);

describe('the bell and the centre', () => {
    it('shows unread entries on the bell until the centre has been opened, and again for a new one', async () => {
        const store = createNoticeStore(null);
        render(<NotificationBell store={store} />);
        expect(bell().title).toBe('Notifications');
        act(() => {
            store.add('Exported 3 photos');
            store.add('Could not delete the library: busy');
        });
        await waitFor(() => expect(bell().title).toBe('Notifications (2 new)'));
        expect(bell().querySelector('.nc-dot')).not.toBeNull();

        fireEvent.click(bell());
        const dialog = await screen.findByRole('dialog', { name: 'Notifications' });
        await waitFor(() => expect(bell().querySelector('.nc-dot')).toBeNull());
        const rows = [...dialog.querySelectorAll('.nc-row')];
        expect(rows.map((r) => r.querySelector('.nc-text')!.textContent)).toEqual([
            'Could not delete the library: busy',
            'Exported 3 photos',
        ]);
        expect(rows.map((r) => r.classList.contains('err'))).toEqual([true, false]);
        expect(rows[0].querySelector('.nc-age')!.textContent).toBe('Just now');

        // While open, a new entry is seen at once.
        act(() => void store.add('Imported 2 photos'));
        await waitFor(() => expect(dialog.querySelectorAll('.nc-row')).toHaveLength(3));
        await waitFor(() => expect(bell().title).toBe('Notifications'));
    });

    it('closes on Escape and on a press outside, but the bell itself toggles it', async () => {
        render(
            <>
                <NotificationBell store={createNoticeStore(null)} />
                <div className="elsewhere" />
            </>,
        );
        fireEvent.click(bell());
        await waitFor(() => expect(centre()).not.toBeNull());
        fireEvent.keyDown(document.body, { key: 'Escape' });
        await waitFor(() => expect(centre()).toBeNull());

        fireEvent.click(bell());
        await waitFor(() => expect(centre()).not.toBeNull());
        fireEvent.mouseDown(centre()!.querySelector('.nc-head')!);
        fireEvent.mouseDown(bell());
        expect(centre()).not.toBeNull();
        fireEvent.click(bell());
        await waitFor(() => expect(centre()).toBeNull());

        fireEvent.click(bell());
        await waitFor(() => expect(centre()).not.toBeNull());
        fireEvent.mouseDown(document.querySelector('.elsewhere')!);
        await waitFor(() => expect(centre()).toBeNull());
    });

    it('runs an action after closing, removes single entries and clears all', async () => {
        const store = createNoticeStore(null);
        const run = vi.fn();
        act(() => {
            store.add('Saved 2 files', { label: 'Show', run });
            store.add('Another');
        });
        render(<NotificationBell store={store} />);
        fireEvent.click(bell());
        fireEvent.click(await screen.findByRole('button', { name: 'Show' }));
        expect(run).toHaveBeenCalledTimes(1);
        await waitFor(() => expect(centre()).toBeNull());

        fireEvent.click(bell());
        const removeButtons = await screen.findAllByRole('button', { name: 'Remove' });
        fireEvent.click(removeButtons[0]);
        await waitFor(() => expect(document.querySelectorAll('.nc-row')).toHaveLength(1));
        expect(document.querySelector('.nc-text')!.textContent).toBe('Saved 2 files');

        fireEvent.click(screen.getByRole('button', { name: 'Clear All' }));
        await screen.findByText('No notifications');
        expect((screen.getByRole('button', { name: 'Clear All' }) as HTMLButtonElement).disabled).toBe(true);
    });

    it('shows a keyed entry in the language chosen later', async () => {
        const store = createNoticeStore(null);
        act(() => void store.add(translate('app.libDeleted', { name: 'Cưới' })));
        render(<NotificationBell store={store} />);
        fireEvent.click(bell());
        await screen.findByText('Deleted library “Cưới”');
        act(() => setLanguage('vi'));
        await screen.findByText('Đã xoá kho ảnh “Cưới”');
        expect(screen.getByRole('dialog', { name: 'Thông báo' })).toBeTruthy();
    });
});
