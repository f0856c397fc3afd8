import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { PasswordDialog } from './PasswordDialog';
import { Refusal } from '../api/refusals';

function shell(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
    const t = new MemoryTransport(true);
    for (const c of ['app_lock_enable', 'app_lock_change', 'app_lock_disable']) t.handle(c, (a) => answer(c, a));
    setTransport(t);
    return t;
}

const inputs = () => [...document.querySelectorAll('.pw-fields input')] as HTMLInputElement[];
const type = (i: number, value: string) => fireEvent.change(inputs()[i], { target: { value } });
const submit = () => fireEvent.submit(document.querySelector('form.pw-dialog')!);

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('PasswordDialog', () => {
    it('checks its fields in order without calling the application', async () => {
        const t = shell(() => null);
        render(<PasswordDialog mode="new" hint="old hint" onDone={() => {}} onClose={() => {}} />);
        expect(inputs().map((i) => i.type)).toEqual(['password', 'password', 'text']);
        expect(inputs()[2].value).toBe('');
        submit();
        expect(screen.getByRole('alert').textContent).toBe('Enter a password.');
        type(0, 'a');
        expect(screen.getByRole('alert').textContent).toBe('');
        type(1, 'b');
        submit();
        expect(screen.getByRole('alert').textContent).toBe('The two new passwords do not match.');
        expect(t.calls).toEqual([]);
    });

    it.each<[unknown, string]>([
        [new Refusal('wrong_password', 'wrong'), 'Wrong password.'],
        [new Refusal('password_too_long', 'tooLong'), 'The password is too long.'],
        [new Refusal('empty_password', 'empty'), 'Enter a password.'],
        // The words alone are not the refusals.
        ['wrong', 'Could not save the password: wrong'],
        ['alreadyOn', 'Could not save the password: alreadyOn'],
        ['io', 'Could not save the password: io'],
    ])('maps the answer %s to %j', async (answer, text) => {
        shell(() => {
            throw answer;
        });
        const done = vi.fn();
        render(<PasswordDialog mode="change" hint="kitty" onDone={done} onClose={() => {}} />);
        expect(inputs()[3].value).toBe('kitty');
        type(0, 'old');
        type(1, 'new');
        type(2, 'new');
        submit();
        expect(await screen.findByText(text)).toBeTruthy();
        expect(done).not.toHaveBeenCalled();
    });

    it('sends each mode its command and hands the status on', async () => {
        const status = { enabled: false, locked: false, hint: '' };
        const t = shell(() => status);
        const done = vi.fn();
        render(<PasswordDialog mode="reset" hint="" onDone={done} onClose={() => {}} />);
        type(0, 'pw');
        submit();
        await waitFor(() => expect(done).toHaveBeenCalledWith(status));
        expect(t.calls).toEqual([{ cmd: 'app_lock_disable', args: { password: 'pw' } }]);
    });

    it('closes on Escape before other handlers see it', () => {
        shell(() => null);
        const close = vi.fn();
        const other = vi.fn();
        window.addEventListener('keydown', other);
        render(<PasswordDialog mode="new" hint="" onDone={() => {}} onClose={close} />);
        fireEvent.keyDown(document.body, { key: 'Escape' });
        expect(close).toHaveBeenCalledTimes(1);
        expect(other).not.toHaveBeenCalled();
        window.removeEventListener('keydown', other);
    });
});
