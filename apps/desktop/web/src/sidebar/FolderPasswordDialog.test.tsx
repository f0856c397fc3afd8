import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Refusal } from '../api/refusals';
import { resetI18nForTests, setLanguage } from '../i18n';
import { MemoryTransport, setTransport } from '../transport';
import { FolderPasswordDialog, type FolderPasswordMode } from './FolderPasswordDialog';
import type { FolderLockCalls } from './locks';

const inputs = () => [...document.querySelectorAll('.pw-form input')] as HTMLInputElement[];
const type = (i: number, value: string) => fireEvent.change(inputs()[i], { target: { value } });
const submit = () => fireEvent.submit(document.querySelector('form.pw-form')!);
const error = () => document.querySelector('.pw-form .lib-err')?.textContent ?? null;

function fakeCalls(answer: () => unknown = () => null) {
    const run = vi.fn(async () => answer());
    const calls: FolderLockCalls = { locks: vi.fn(), set: run, unlock: run, remove: run, lockNow: vi.fn() };
    return { calls, run };
}

function open(mode: FolderPasswordMode, calls: FolderLockCalls, extra: { hint?: string; onDone?: () => void; onClose?: () => void } = {}) {
    return render(
        <FolderPasswordDialog
            mode={mode}
            id={7}
            name="Ảnh cưới"
            hint={extra.hint ?? ''}
            calls={calls}
            onDone={extra.onDone ?? (() => {})}
            onClose={extra.onClose ?? (() => {})}
        />,
    );
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('FolderPasswordDialog', () => {
    it.each<[FolderPasswordMode, string, string[], string]>([
        ['create', 'Password · Ảnh cưới', ['password', 'password', 'text'], 'Save Password'],
        ['edit', 'Password · Ảnh cưới', ['password', 'password', 'password', 'text'], 'Change Password'],
        ['remove', 'Password · Ảnh cưới', ['password'], 'Remove Password'],
        ['unlock', 'Ảnh cưới', ['password'], 'Unlock'],
    ])('"%s" is titled %j with its fields, the first focused', (mode, title, types, button) => {
        open(mode, fakeCalls().calls, { hint: 'mèo' });
        expect(screen.getByRole('heading').textContent).toBe(title);
        expect(inputs().map((i) => i.type)).toEqual(types);
        expect(document.activeElement).toBe(inputs()[0]);
        expect(inputs().every((i) => i.className === 'field' && i.getAttribute('spellcheck') === 'false' && i.getAttribute('autocomplete') === 'off')).toBe(true);
        expect(screen.getByRole('button', { name: button }).className).toBe('btn primary');
        expect(screen.getByRole('button', { name: 'Cancel' }).className).toBe('btn');
        // Only "edit" starts from the stored hint; "unlock" shows it below its field.
        if (mode === 'edit') expect(inputs()[3].value).toBe('mèo');
        if (mode === 'create') expect(inputs()[2].value).toBe('');
        if (mode === 'unlock') {
            expect(inputs()[0].placeholder).toBe('Enter Password');
            expect([...document.querySelectorAll('.modal-muted')].map((m) => m.textContent)).toEqual(['Unlock to view your library', 'Hint: mèo']);
        }
    });

    it('checks its fields in order before any call, and typing clears the message', () => {
        const { calls, run } = fakeCalls();
        open('edit', calls);
        submit();
        expect(error()).toBe('Enter a password.');
        type(1, 'new');
        expect(error()).toBeNull();
        type(2, 'other');
        submit();
        expect(error()).toBe('The two new passwords do not match.');
        type(2, 'new');
        submit();
        expect(error()).toBe('Enter a password.');
        expect(run).not.toHaveBeenCalled();
    });

    it.each<[FolderPasswordMode, (string | null)[], string, Record<string, unknown>]>([
        ['create', ['pw', 'pw', ' gợi ý '], 'set', { id: 7, password: 'pw', hint: ' gợi ý ', old: null }],
        ['edit', ['cũ', 'pw', 'pw', null], 'set', { id: 7, password: 'pw', hint: 'mèo', old: 'cũ' }],
        ['remove', ['cũ'], 'remove', { id: 7, password: 'cũ' }],
        ['unlock', ['cũ'], 'unlock', { id: 7, password: 'cũ' }],
    ])('"%s" sends %j as %s', async (mode, values, which, args) => {
        const calls: FolderLockCalls = { locks: vi.fn(), set: vi.fn(async () => null), unlock: vi.fn(async () => null), remove: vi.fn(async () => null), lockNow: vi.fn() };
        const onDone = vi.fn();
        open(mode, calls, { hint: 'mèo', onDone });
        values.forEach((v, i) => v !== null && type(i, v));
        submit();
        await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
        expect((calls[which as keyof FolderLockCalls] as ReturnType<typeof vi.fn>).mock.calls).toEqual([[args]]);
    });

    it.each<[unknown, string]>([
        [new Refusal('wrong_password', 'wrong'), 'Wrong password.'],
        [new Refusal('empty_password', 'empty'), 'Enter a password.'],
        [new Refusal('password_too_long', 'tooLong'), 'The password is too long.'],
        ['io', 'Could not save the password: io'],
        ['notOn', 'Could not save the password: notOn'],
        ['invalid argument: virtual folder 7 not found', 'Could not save the password: invalid argument: virtual folder 7 not found'],
    ])('shows the answer %s as %j, stays open and selects the first field', async (answer, text) => {
        const { calls } = fakeCalls(() => {
            throw answer;
        });
        const onDone = vi.fn();
        open('unlock', calls, { onDone });
        type(0, 'sai');
        submit();
        await waitFor(() => expect(error()).toBe(text));
        const field = inputs()[0];
        expect([field.selectionStart, field.selectionEnd]).toEqual([0, 3]);
        expect(onDone).not.toHaveBeenCalled();
        expect(screen.getByRole('button', { name: 'Unlock' })).not.toHaveProperty('disabled', true);
    });

    it('makes no second call while busy, and reports a success that comes after it closed', async () => {
        let finish: () => void = () => {};
        const run = vi.fn(() => new Promise<null>((ok) => (finish = () => ok(null))));
        const calls: FolderLockCalls = { locks: vi.fn(), set: run, unlock: run, remove: run, lockNow: vi.fn() };
        const onDone = vi.fn();
        const view = open('remove', calls, { onDone });
        type(0, 'pw');
        submit();
        submit();
        fireEvent.click(screen.getByRole('button', { name: 'Remove Password' }));
        expect(run).toHaveBeenCalledTimes(1);
        expect(screen.getByRole('button', { name: 'Remove Password' })).toHaveProperty('disabled', true);
        view.unmount();
        await act(async () => finish());
        expect(onDone).toHaveBeenCalledTimes(1);
    });

    it('closes on Cancel, Escape and a press outside', () => {
        const onClose = vi.fn();
        open('unlock', fakeCalls().calls, { onClose });
        fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
        fireEvent.keyDown(document, { key: 'Escape' });
        fireEvent.mouseDown(document.querySelector('.modal-backdrop')!);
        fireEvent.mouseDown(document.querySelector('.modal')!);
        expect(onClose).toHaveBeenCalledTimes(3);
    });

    it('sends its calls with the open library\'s key', async () => {
        const t = new MemoryTransport(true);
        t.handle('list_libraries', () => [{ key: 'k1', name: 'Main', path: '/l.sqlite', current: true }]);
        t.handle('vfolder_unlock', () => null);
        setTransport(t);
        const onDone = vi.fn();
        render(<FolderPasswordDialog mode="unlock" id={3} name="A" hint="" onDone={onDone} onClose={() => {}} />);
        type(0, 'pw');
        submit();
        await waitFor(() => expect(onDone).toHaveBeenCalled());
        expect(t.calls.find((c) => c.cmd === 'vfolder_unlock')!.args).toEqual({ id: 3, password: 'pw', lib: expect.any(String) });
    });
});
