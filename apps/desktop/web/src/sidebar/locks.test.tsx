import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { refusalCode } from '../api/refusals';
import { dictionaries } from '../i18n';
import { MemoryTransport } from '../transport';
import { useFolderLocks } from './locks';
import { installLockSimulation, lockSimulation } from './lockSimulation';

afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
});

describe('folder locks', () => {
    it('counts a folder locked only while an entry is not unlocked', async () => {
        const read = () => Promise.resolve([
            { vfolderId: 1, hint: 'h', unlocked: false },
            { vfolderId: 2, hint: '', unlocked: true },
        ]);
        const { result } = renderHook(() => useFolderLocks(0, read));
        await waitFor(() => expect(result.current.isLocked(1)).toBe(true));
        expect(result.current.isLocked(2)).toBe(false);
        expect(result.current.isLocked(3)).toBe(false);
    });

    it('keeps the previous list when a read fails, and logs it', async () => {
        const log = vi.spyOn(console, 'error').mockImplementation(() => {});
        let answer: () => Promise<unknown> = () => Promise.resolve([{ vfolderId: 4, hint: '', unlocked: false }]);
        const { result } = renderHook(() => useFolderLocks(0, () => answer()));
        await waitFor(() => expect(result.current.isLocked(4)).toBe(true));
        answer = () => Promise.reject('Command vfolder_locks not found');
        await act(() => result.current.reload());
        expect(result.current.isLocked(4)).toBe(true);
        expect(log).toHaveBeenCalledWith('[sidebar]', 'Command vfolder_locks not found');
    });

    it('reads again when the trigger changes', async () => {
        const read = vi.fn(() => Promise.resolve([]));
        const { rerender } = renderHook(({ trigger }) => useFolderLocks(trigger, read), { initialProps: { trigger: [1] as unknown } });
        await waitFor(() => expect(read).toHaveBeenCalledTimes(1));
        rerender({ trigger: [1, 2] });
        await waitFor(() => expect(read).toHaveBeenCalledTimes(2));
    });
});

describe('the in-page simulation', () => {
    const fail = async (p: unknown) => {
        try {
            await p;
        } catch (err) {
            return refusalCode(err) ?? String(err);
        }
        return 'answered';
    };

    it('answers under the application\'s rules, "wrong" only after 800 ms', async () => {
        vi.useFakeTimers();
        const sim = lockSimulation();
        expect(sim.vfolder_locks({})).toEqual([]);
        expect(await fail(sim.vfolder_lock_set({ id: 2, password: '', hint: '' }))).toBe('empty_password');
        expect(await fail(sim.vfolder_lock_set({ id: 2, password: 'x'.repeat(257), hint: '' }))).toBe('password_too_long');
        expect(await fail(sim.vfolder_lock_set({ id: 2, password: 'a', hint: '', old: 'a' }))).toBe('notOn');
        expect(await fail(sim.vfolder_unlock({ id: 2, password: 'a' }))).toBe('notOn');
        await sim.vfolder_lock_set({ id: 2, password: 'pw', hint: '  gợi\tý  ' + 'x'.repeat(200), old: null });
        expect(await fail(sim.vfolder_lock_set({ id: 2, password: '', hint: '' }))).toBe('alreadyOn');

        let settled = '';
        void fail(sim.vfolder_unlock({ id: 2, password: 'sai' })).then((r) => (settled = r));
        await vi.advanceTimersByTimeAsync(799);
        expect(settled).toBe('');
        await vi.advanceTimersByTimeAsync(1);
        expect(settled).toBe('wrong_password');

        await sim.vfolder_unlock({ id: 2, password: 'pw' });
        const [row] = sim.vfolder_locks({}) as { vfolderId: number; hint: string; unlocked: boolean }[];
        expect(row.unlocked).toBe(true);
        expect(row.hint).toBe('gợiý  ' + 'x'.repeat(112));
        await sim.vfolder_lock_now({ id: 2 });
        expect(sim.vfolder_locks({})).toEqual([{ vfolderId: 2, hint: row.hint, unlocked: false }]);
        await sim.vfolder_lock_remove({ id: 2, password: 'pw' });
        expect(sim.vfolder_locks({})).toEqual([]);
    });

    it('fills only what the transport lacks and sends no event', async () => {
        const t = new MemoryTransport(false);
        t.handle('vfolder_locks', () => 'own');
        const heard = vi.fn();
        for (const e of ['library-changed', 'library-switched']) t.listen(e, heard);
        installLockSimulation(t);
        expect(await t.invoke('vfolder_locks')).toBe('own');
        expect(await t.invoke('vfolder_lock_set', { id: 1, password: 'p', hint: '' })).toBeNull();
        expect(await t.invoke('vfolder_lock_now', { id: 1 })).toBeNull();
        expect(heard).not.toHaveBeenCalled();
    });
});

// The folder-lock views' texts, as they are meant to read in both languages.
const TEXTS: [string, string, string][] = [
    ['m.password', 'Password', 'Mật khẩu'],
    ['m.pwCreate', 'Create', 'Tạo'],
    ['m.pwEdit', 'Edit', 'Sửa'],
    ['m.remove', 'Remove', 'Gỡ'],
    ['m.lockNow', 'Lock Now', 'Khoá ngay'],
    ['pw.title', 'Password', 'Mật khẩu'],
    ['pw.password', 'Password', 'Mật khẩu'],
    ['pw.oldPassword', 'Old Password', 'Mật khẩu cũ'],
    ['pw.newPassword', 'New Password', 'Mật khẩu mới'],
    ['pw.rePassword', 'Enter new password again', 'Nhập lại mật khẩu mới'],
    ['pw.currentPassword', 'Enter current password', 'Nhập mật khẩu hiện tại'],
    ['pw.hints', 'Password Hints', 'Gợi ý mật khẩu'],
    ['pw.saveNew', 'Save Password', 'Lưu mật khẩu'],
    ['pw.saveChange', 'Change Password', 'Đổi mật khẩu'],
    ['pw.saveReset', 'Remove Password', 'Gỡ mật khẩu'],
    ['fl.unlock', 'Unlock', 'Mở khoá'],
    ['lock.sub', 'Unlock to view your library', 'Mở khoá để xem nội dung'],
    ['lock.placeholder', 'Enter Password', 'Nhập mật khẩu'],
    ['lock.hint', 'Hint: ', 'Gợi ý: '],
    ['common.cancel', 'Cancel', 'Huỷ'],
    ['pw.err.wrong', 'Wrong password.', 'Sai mật khẩu.'],
    ['pw.err.empty', 'Enter a password.', 'Hãy nhập mật khẩu.'],
    ['pw.err.tooLong', 'The password is too long.', 'Mật khẩu quá dài.'],
    ['pw.err.mismatch', 'The two new passwords do not match.', 'Hai lần nhập mật khẩu mới không khớp.'],
    ['pw.err.io', 'Could not save the password: {err}', 'Không lưu được mật khẩu: {err}'],
    ['fl.setToast', 'Password set. “{name}” is locked.', 'Đã đặt mật khẩu. “{name}” đang khoá.'],
    ['pw.changed', 'Password changed.', 'Đã đổi mật khẩu.'],
    ['fl.removedToast', 'Password removed from “{name}”.', 'Đã gỡ mật khẩu của “{name}”.'],
    ['fl.lockedToast', '“{name}” is locked.', 'Đã khoá “{name}”.'],
    ['app.folderLockedFirst', 'This folder is locked. Unlock it with its password first.', 'Thư viện đang khoá. Mở khoá bằng mật khẩu trước đã.'],
];

describe('folder-lock texts', () => {
    it.each(TEXTS)('%s reads %j and %j', (key, en, vi) => {
        expect([dictionaries.en[key], dictionaries.vi[key]]).toEqual([en, vi]);
    });
});
