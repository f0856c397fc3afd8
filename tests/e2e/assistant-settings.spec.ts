// The AI assistant block of the preferences over serve mode, on the private XDG tree serve mode
// runs with: Claude's folder is not there, so the block says so and keeps Connect off; the connector
// is built beside the program, so the texts for other apps can be copied; the switches move at once
// without writing anything.
import { expect, test } from '@playwright/test';
import { state } from './serve';

test.use({ viewport: { width: 1440, height: 900 } });

test('the assistant tab shows the registration state and local switches', async ({ page }) => {
    await page.goto(state().open.base);
    await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
    await page.keyboard.press('Control+Comma');
    await page.locator('.pf-nav button[data-tab="assistant"]').click();
    const block = page.locator('.pf-assistant');
    await expect(block.getByText('Chưa thấy Claude trên máy này')).toBeVisible();
    await expect(block.getByText('Bản cài này chưa kèm thành phần kết nối trợ lý.')).toHaveCount(0);
    await expect(block.getByRole('button', { name: 'Kết nối với Claude' })).toBeDisabled();
    await expect(block.getByRole('button', { name: 'Sao chép lệnh' })).toBeEnabled();
    await expect(block.locator('.pf-path')).toContainText('/config/Claude/claude_desktop_config.json');

    const edits = block.getByRole('switch', { name: 'Cho AI sửa tag, sao, nhãn màu, xếp ảnh vào thư viện' });
    await expect(edits).toHaveAttribute('aria-checked', 'false');
    await edits.click();
    await expect(edits).toHaveAttribute('aria-checked', 'true');
    await expect(page.getByRole('dialog')).toHaveCount(1); // the preferences dialog only
    await block.getByText('ChatGPT', { exact: true }).scrollIntoViewIfNeeded();
    await expect(block.getByRole('button', { name: 'config.toml' })).toBeEnabled();
    await page.screenshot({ path: test.info().outputPath('assistant-settings.png') });
});
