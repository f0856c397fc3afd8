import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Refusal } from '../../api/refusals';
import { MemoryTransport, setTransport } from '../../transport';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { AssistantSettings } from './AssistantSettings';

type Link = 'noClaude' | 'disconnected' | 'connected' | 'moved' | 'brokenConfig';

const status = (link: Link, more: Record<string, unknown> = {}) => ({
    link,
    rights: { edits: false, clientComments: false },
    configPath: '/home/lan/.config/Claude/claude_desktop_config.json',
    serverReady: true,
    temporary: false,
    ...more,
});

const SNIPPETS = {
    json: '{\n  "mcpServers": {}\n}',
    toml: '[mcp_servers.zelvik-kesta]\ncommand = "/opt/zk/zelvik-kesta-mcp"\nargs = []\n',
    command: '/opt/zk/zelvik-kesta-mcp',
    args: ['--data-dir', '/home/lan/Dữ liệu', '--allow-edits'],
};

interface Script {
    status?: () => unknown;
    set?: (args: Record<string, unknown>) => unknown;
}

function shell(script: Script = {}) {
    const t = new MemoryTransport(true);
    const copied: string[] = [];
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    t.handle('ai_assistant_status', script.status ?? (() => status('disconnected')));
    t.handle('ai_assistant_set', script.set ?? (() => status('connected')));
    t.handle('ai_assistant_snippets', () => SNIPPETS);
    t.handle('copy_to_clipboard', (args) => void copied.push(String(args.text)));
    setTransport(t);
    return { t, copied };
}

const calls = (t: MemoryTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const settle = () => act(async () => {});
const switches = () => screen.getAllByRole('switch') as HTMLButtonElement[];
const button = (name: string) => screen.queryByRole('button', { name }) as HTMLButtonElement | null;

async function show() {
    const toasts: string[] = [];
    render(<AssistantSettings onToast={(text) => toasts.push(text)} />);
    await settle();
    return toasts;
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('AssistantSettings before a status', () => {
    it('shows hints, switches, headings and disabled copy buttons; the switches stay local', async () => {
        const { t } = shell({ status: () => new Promise(() => {}) });
        await show();
        expect(screen.getByText('While the app has a password, the assistant cannot read the library.')).toBeTruthy();
        expect(screen.getByText('What the assistant may do')).toBeTruthy();
        expect(screen.getByText('Claude')).toBeTruthy();
        expect(screen.getByText('Other apps')).toBeTruthy();
        for (const name of ['Copy configuration', 'Copy command', 'config.toml']) expect(button(name)?.disabled).toBe(true);
        expect(button('Connect to Claude')).toBeNull();
        expect(button('Disconnect')).toBeNull();

        const [edits, comments] = switches();
        expect(edits.getAttribute('aria-label')).toBe('Let the AI edit tags, ratings, color labels and folders');
        expect(edits.className).toBe('toggle');
        fireEvent.click(edits);
        expect(edits.getAttribute('aria-checked')).toBe('true');
        expect(edits.className).toBe('toggle on');
        expect(comments.getAttribute('aria-checked')).toBe('false');
        expect(calls(t, 'ai_assistant_set')).toEqual([]);
        expect(screen.queryByRole('dialog')).toBeNull();
    });
});

describe('AssistantSettings by link', () => {
    it.each([
        ['moved', true, true, false],
        ['brokenConfig', false, false, false],
        ['noClaude', false, true, true],
        ['disconnected', false, true, false],
        ['connected', true, false, false],
    ] as const)('%s: disconnect %s, connect %s (disabled %s)', async (link, disconnect, connect, connectOff) => {
        shell({ status: () => status(link, { rights: { edits: true, clientComments: true } }) });
        await show();
        expect(button('Disconnect') !== null).toBe(disconnect);
        expect(button('Connect to Claude') !== null).toBe(connect);
        if (connect) expect(button('Connect to Claude')?.disabled).toBe(connectOff);
        expect(screen.getByText('/home/lan/.config/Claude/claude_desktop_config.json')).toBeTruthy();
        // The switches show the entry's rights only while it is there.
        const registered = link === 'moved' || link === 'connected';
        expect(switches().map((s) => s.getAttribute('aria-checked'))).toEqual(registered ? ['true', 'true'] : ['false', 'false']);
        expect(button('Copy configuration')?.disabled).toBe(false);
    });

    it('says why it cannot connect without the program or from a temporary place', async () => {
        shell({ status: () => status('disconnected', { serverReady: false, temporary: true }) });
        await show();
        expect(screen.getByText('This build does not include the assistant connector.')).toBeTruthy();
        expect(screen.getByText('Copy the app into the Applications folder and open it from there to connect.')).toBeTruthy();
        expect(button('Connect to Claude')?.disabled).toBe(true);
        expect(button('Copy command')?.disabled).toBe(true);
    });
});

describe('AssistantSettings writes', () => {
    it('while connected, a flipped switch asks first, and only a write moves it', async () => {
        const { t } = shell({
            status: () => status('connected'),
            set: (args) => status('connected', { rights: args.rights }),
        });
        await show();
        fireEvent.click(switches()[0]);
        expect(screen.getByRole('dialog')).toBeTruthy();
        expect(screen.getByText("Write to Claude's configuration?")).toBeTruthy();
        expect(document.activeElement).toBe(button('Back up and write'));
        expect(switches()[0].getAttribute('aria-checked')).toBe('false');
        fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
        expect(screen.queryByRole('dialog')).toBeNull();
        expect(switches()[0].getAttribute('aria-checked')).toBe('false');
        expect(calls(t, 'ai_assistant_set')).toEqual([]);

        fireEvent.click(switches()[0]);
        fireEvent.click(screen.getByRole('button', { name: 'Back up and write' }));
        await settle();
        expect(calls(t, 'ai_assistant_set')).toEqual([{ rights: { edits: true, clientComments: false } }]);
        expect(switches()[0].getAttribute('aria-checked')).toBe('true');
        expect(screen.getByText('Quit Claude completely and open it again to apply.')).toBeTruthy();
    });

    it('connects with the switches and disconnects with null, without lib on any call', async () => {
        const { t } = shell({ status: () => status('moved'), set: (args) => status(args.rights ? 'connected' : 'disconnected') });
        await show();
        fireEvent.click(button('Connect to Claude')!);
        fireEvent.click(screen.getByRole('button', { name: 'Back up and write' }));
        await settle();
        fireEvent.click(button('Disconnect')!);
        expect(screen.getByText('Disconnect from Claude?')).toBeTruthy();
        fireEvent.click(screen.getAllByRole('button', { name: 'Disconnect' }).at(-1)!);
        await settle();
        fireEvent.click(button('Copy command')!);
        await settle();
        expect(calls(t, 'ai_assistant_set')).toEqual([{ rights: { edits: false, clientComments: false } }, { rights: null }]);
        for (const cmd of ['ai_assistant_status', 'ai_assistant_set', 'ai_assistant_snippets'])
            for (const args of calls(t, cmd)) expect(args).not.toHaveProperty('lib');
        expect(screen.getByText('Not connected')).toBeTruthy();
    });

    it.each([
        [new Refusal('ai_config_broken', 'ai-config-broken'), "Claude's configuration file is damaged, the app will not overwrite it"],
        [new Refusal('ai_server_missing', 'ai-server-missing'), 'This build does not include the assistant connector.'],
        [new Refusal('ai_app_temporary', 'ai-app-temporary'), 'Copy the app into the Applications folder and open it from there to connect.'],
        ['Permission denied (os error 13)', 'Permission denied (os error 13)'],
        // The write's failures are the system's texts; one that reads like a file error is not read.
        ['io: disk full', 'io: disk full'],
    ])('shows a failed write in its words (%s)', async (failure, shown) => {
        shell({
            set: () => {
                throw failure;
            },
        });
        await show();
        fireEvent.click(button('Connect to Claude')!);
        fireEvent.click(screen.getByRole('button', { name: 'Back up and write' }));
        await settle();
        expect(document.querySelector('.lib-err')?.textContent).toBe(shown);
        expect(screen.getByText('Not connected')).toBeTruthy();
        expect(screen.queryByText('Quit Claude completely and open it again to apply.')).toBeNull();
    });
});

describe('AssistantSettings copies', () => {
    it('puts the command and its arguments one per line, the JSON and the TOML on the clipboard', async () => {
        const { t, copied } = shell();
        const toasts = await show();
        fireEvent.click(switches()[0]);
        for (const name of ['Copy command', 'Copy configuration', 'config.toml']) {
            fireEvent.click(button(name)!);
            await settle();
        }
        expect(copied).toEqual(['/opt/zk/zelvik-kesta-mcp\n--data-dir\n/home/lan/Dữ liệu\n--allow-edits', SNIPPETS.json, SNIPPETS.toml]);
        expect(calls(t, 'ai_assistant_snippets')[0]).toEqual({ rights: { edits: true, clientComments: false } });
        expect(toasts).toEqual(['Copied', 'Copied', 'Copied']);
    });
});
