import { render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { LicensesTab } from './LicensesTab';

function shell(answer: (args: Record<string, unknown>) => unknown) {
    const t = new MemoryTransport(true);
    const calls: Record<string, unknown>[] = [];
    t.handle('third_party_notices', (a) => {
        calls.push(a);
        return answer(a);
    });
    setTransport(t);
    return calls;
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('LicensesTab', () => {
    it('waits, then shows the notices unchanged in a focusable block, asking once without lib', async () => {
        let release: (v: string) => void = () => {};
        const calls = shell(() => new Promise<string>((r) => (release = r)));
        const { container } = render(<LicensesTab />);
        expect(container.querySelector('.pf-label')?.textContent).toBe(
            'Zelvik Ateln uses the open-source software below. Each component is listed with its license.',
        );
        expect(container.querySelector('.pf-hint')?.textContent).toBe('…');
        release('SQLite\n  public domain\n');
        await waitFor(() => expect(container.querySelector('pre.pf-notices')).not.toBeNull());
        const pre = container.querySelector('pre.pf-notices') as HTMLElement;
        expect(pre.textContent).toBe('SQLite\n  public domain\n');
        expect(pre.tabIndex).toBe(0);
        expect(container.querySelector('.pf-hint')).toBeNull();
        expect(calls).toHaveLength(1);
        expect(calls[0]).not.toHaveProperty('lib');
    });

    it('shows the failure with its text', async () => {
        shell(() => Promise.reject('THIRD_PARTY_NOTICES.txt too large'));
        const { container } = render(<LicensesTab />);
        await waitFor(() => expect(container.querySelector('.lib-err')).not.toBeNull());
        expect(container.querySelector('.lib-err')?.textContent).toBe(
            'Could not read the license list: THIRD_PARTY_NOTICES.txt too large',
        );
    });

    it('shows an empty notices file as an empty block, not as the waiting hint', async () => {
        shell(() => '');
        const { container } = render(<LicensesTab />);
        await waitFor(() => expect(container.querySelector('pre.pf-notices')).not.toBeNull());
        expect(container.querySelector('pre.pf-notices')!.textContent).toBe('');
        expect(container.querySelector('.pf-hint')).toBeNull();
    });
});
