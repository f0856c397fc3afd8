// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { PageMenu } from '../transport';
import { accelBinding, accelHint, menuItemForBinding } from './menuKeys';

const menus: PageMenu[] = [
    {
        vi: 'Tệp',
        en: 'File',
        entries: [
            { role: 'custom', id: 'ingest_open', vi: 'Chép thẻ…', en: 'Import from Card…', accel: 'CmdOrCtrl+Shift+I' },
            { role: 'closeWindow', id: '', vi: 'Đóng cửa sổ', en: 'Close Window', accel: '' },
        ],
    },
    {
        vi: 'Sửa',
        en: 'Edit',
        entries: [
            { role: 'custom', id: 'edit_undo', vi: 'Hoàn tác', en: 'Undo', accel: 'CmdOrCtrl+Z' },
            { role: 'custom', id: 'app_lock_now', vi: 'Khoá ngay', en: 'Lock Now', accel: 'CmdOrCtrl+Alt+L' },
        ],
    },
];

describe('menu accelerators', () => {
    it('read as the key bindings a press gives, and as Linux hints', () => {
        const cases: [string, string | null, string][] = [
            ['CmdOrCtrl+Shift+I', 'Mod+Shift+KeyI', 'Ctrl+Shift+I'],
            ['CmdOrCtrl+,', 'Mod+Comma', 'Ctrl+,'],
            ['CmdOrCtrl+=', 'Mod+Equal', 'Ctrl+='],
            ['CmdOrCtrl++', 'Mod+Equal', 'Ctrl+='],
            ['CmdOrCtrl+Alt+Shift+T', 'Mod+Alt+Shift+KeyT', 'Ctrl+Alt+Shift+T'],
            ['F11', 'F11', 'F11'],
            ['', null, ''],
            ['Hyper+K', null, ''],
            ['CmdOrCtrl+Ä', null, ''],
        ];
        for (const [accel, binding, hint] of cases) {
            expect(accelBinding(accel), accel).toBe(binding);
            expect(accelHint(accel), accel).toBe(hint);
        }
    });

    it('fire a custom item only for keys no page command holds', () => {
        expect(menuItemForBinding(menus, 'Mod+Shift+KeyI')?.id).toBe('ingest_open');
        expect(menuItemForBinding(menus, 'Mod+Alt+KeyL')?.id).toBe('app_lock_now');
        // Undo is the page's own command, which follows the user's remapping.
        expect(menuItemForBinding(menus, 'Mod+KeyZ')).toBeNull();
        expect(menuItemForBinding(menus, 'Mod+KeyQ')).toBeNull();
    });
});
