import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { MemoryTransport, setTransport } from '../../transport';
import { AiConfirmCard } from './AiConfirmCard';
import type { PendingCard } from './confirmText';

const NOW = 1_766_100_000_000;

function card(id: number, preview: Partial<PendingCard['preview']> = {}, expiresInMs = 50_000): PendingCard {
    return {
        id,
        preview: {
            op: 'setRating',
            library: 'Studio',
            count: 8,
            names: ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg'],
            tags: [],
            rating: 4,
            label: null,
            folder: null,
            ...preview,
        },
        expiresAtMs: NOW + expiresInMs,
    };
}

let transport: MemoryTransport;

function mount(waiting: PendingCard | null = null) {
    transport = new MemoryTransport(true);
    transport.handle('ai_confirm_pending', () => waiting).handle('ai_confirm_answer', () => null);
    setTransport(transport);
    render(<AiConfirmCard />);
}

const answers = () => transport.calls.filter((c) => c.cmd === 'ai_confirm_answer').map((c) => c.args);
const flush = () => act(async () => {});
const advance = (ms: number) =>
    act(async () => {
        vi.advanceTimersByTime(ms);
    });
const emit = (event: string, payload: unknown) => act(() => transport.emit(event, payload));
const allow = () => screen.getByRole('button', { name: 'Allow' }) as HTMLButtonElement;

beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    vi.setSystemTime(NOW);
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
});

describe('AiConfirmCard', () => {
    it('shows the waiting card fetched on mount, in the layout of the card', async () => {
        mount(card(3));
        await flush();
        const dialog = screen.getByRole('dialog');
        expect(dialog.textContent).toContain('An AI assistant wants to edit your library');
        expect(screen.getByText('Set 4 stars on 8 items')).toBeTruthy();
        expect(screen.getByText('and 3 more')).toBeTruthy();
        expect(screen.getByText('Library:').parentElement?.textContent).toBe('Library: Studio');
        expect(screen.getByText('Allow only if you just asked your AI assistant to do this.')).toBeTruthy();
        expect(screen.getByText('Declines automatically in 50 s')).toBeTruthy();
        expect(document.activeElement?.textContent).toBe('Decline');
        expect(dialog.querySelectorAll('.ai-confirm-names bdi')).toHaveLength(5);
    });

    it('keeps Allow off for the first second of each new card', async () => {
        mount();
        await flush();
        emit('ai-confirm', card(1));
        fireEvent.click(allow());
        expect(answers()).toEqual([]);
        await advance(999);
        expect(allow().disabled).toBe(true);
        await advance(1);
        expect(allow().disabled).toBe(false);

        // A replacing card starts its own second.
        emit('ai-confirm', card(2));
        expect(allow().disabled).toBe(true);
        await advance(1000);
        fireEvent.click(allow());
        expect(screen.queryByRole('dialog')).toBeNull();
        await flush();
        expect(answers()).toEqual([{ id: 2, approve: true }]);
    });

    it('declines with Escape, even during the first second, and with a press outside', async () => {
        mount();
        await flush();
        emit('ai-confirm', card(1));
        fireEvent.keyDown(document, { key: 'Escape' });
        expect(screen.queryByRole('dialog')).toBeNull();
        emit('ai-confirm', card(2));
        fireEvent.mouseDown(document.querySelector('.modal-backdrop') as Element);
        await flush();
        expect(answers()).toEqual([
            { id: 1, approve: false },
            { id: 2, approve: false },
        ]);
    });

    it('counts down to 0 and waits there for the application to close it', async () => {
        mount();
        await flush();
        emit('ai-confirm', card(5, {}, 2_500));
        expect(screen.getByText('Declines automatically in 3 s')).toBeTruthy();
        await advance(1000);
        expect(screen.getByText('Declines automatically in 2 s')).toBeTruthy();
        await advance(10_000);
        expect(screen.getByText('Declines automatically in 0 s')).toBeTruthy();
        expect(answers()).toEqual([]);
        emit('ai-confirm-closed', 4);
        expect(screen.queryByRole('dialog')).not.toBeNull();
        emit('ai-confirm-closed', 5);
        expect(screen.queryByRole('dialog')).toBeNull();
        expect(answers()).toEqual([]);
    });

    it('does not bring back a fetched card whose wait ended before the fetch answered', async () => {
        let release: (c: PendingCard) => void = () => {};
        transport = new MemoryTransport(true);
        transport.handle('ai_confirm_pending', () => new Promise<PendingCard>((ok) => (release = ok)));
        setTransport(transport);
        render(<AiConfirmCard />);
        emit('ai-confirm-closed', 7);
        release(card(7));
        await flush();
        expect(screen.queryByRole('dialog')).toBeNull();
    });

    it('shows an outside text’s hidden characters and keeps it in its own run', async () => {
        mount(card(1, { op: 'addTags', tags: ['a\u202Eb'], names: ['x\u200B.jpg'], count: 1 }));
        await flush();
        const action = document.querySelector('.ai-confirm-action') as HTMLElement;
        expect(action.textContent).toBe('Add tag “a⟨U+202E⟩b” to 1 item');
        expect([...action.querySelectorAll('bdi')].map((b) => b.textContent)).toEqual(['a⟨U+202E⟩b']);
        expect(screen.getByText('x⟨U+200B⟩.jpg').tagName).toBe('BDI');
    });

    it('ignores a failed fetch and a failed answer', async () => {
        transport = new MemoryTransport(true);
        transport.handle('ai_confirm_pending', () => Promise.reject('boom')).handle('ai_confirm_answer', () =>
            Promise.reject('gone'),
        );
        setTransport(transport);
        render(<AiConfirmCard />);
        await flush();
        expect(screen.queryByRole('dialog')).toBeNull();
        emit('ai-confirm', card(1));
        fireEvent.click(screen.getByRole('button', { name: 'Decline' }));
        await flush();
        expect(screen.queryByRole('dialog')).toBeNull();
    });
});
