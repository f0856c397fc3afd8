import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import type { ProgramWatch } from '../liveness';
import { HttpTransport, setTransport } from '../transport';
import { ProgramNotice } from './ProgramNotice';

const stopped = { state: 'stopped', restarting: false, subscribe: () => () => {}, dismiss() {} } as unknown as ProgramWatch;

// Serve mode's page, whose session tells how the program was started (or, from an older program,
// nothing about it).
async function served(session: Record<string, unknown>) {
    const fetchFn = async () => ({ ok: true, status: 200, json: async () => ({ label: 'main', ...session }) }) as Response;
    const t = new HttpTransport('/s/abc/', fetchFn as typeof fetch, () => ({ addEventListener() {}, close() {}, readyState: 1 }));
    await t.ready();
    setTransport(t);
}

afterEach(() => {
    setTransport(null);
    resetI18nForTests();
});

describe('the stopped notice', () => {
    it.each([
        ['vi', 'cd /home/an/kesta && make run'],
        ['en', "'/home/an/My Photos/zelvik-kesta' --serve --port 8123"],
    ] as const)('in %s names the command the program was started with: %s', async (lang, command) => {
        resetI18nForTests();
        setLanguage(lang);
        await served({ startCommand: command });
        render(<ProgramNotice watch={stopped} />);
        expect(screen.getByRole('heading').textContent).toBe(translate('gone.stopped'));
        expect(screen.getByText(translate('gone.how'))).toBeTruthy();
        expect(screen.getByRole('alertdialog').querySelector('code')?.textContent).toBe(command);
    });

    it('names no command it was not told', async () => {
        await served({});
        render(<ProgramNotice watch={stopped} />);
        expect(screen.getByRole('alertdialog').textContent).toContain(translate('gone.text'));
        expect(screen.getByRole('alertdialog').querySelector('code')).toBeNull();
        expect(screen.queryByText(translate('gone.how'))).toBeNull();
    });
});
