import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { refusal } from '../api/refusalTestSupport';
import { resetI18nForTests, setLanguage } from '../i18n';
import type { FolderListing, FolderSource } from '../transport';
import { FolderDialog, OpenDialog, SaveDialog } from './FileDialogs';
import { listingError } from './FolderBrowser';
import { ConfirmDialog } from './MessageDialogs';
import { drawDialog } from './draw';

// A machine of four folders: /home/me with Shoots, Private (which cannot be read) and notes.txt;
// /home/me/Shoots with Wedding and IMG_1.JPG; /home/me/Shoots/Wedding with files only. It refuses
// as the application does.
function machine(): FolderSource & { listed: string[] } {
    const tree: Record<string, FolderListing> = {
        '/home/me': {
            path: '/home/me',
            parent: '/home',
            truncated: false,
            entries: [
                { name: 'Shoots', kind: 'folder', modified: 0 },
                { name: 'Private', kind: 'folder', modified: 0 },
                { name: '.cache', kind: 'folder', modified: 0 },
                { name: 'notes.txt', kind: 'file', size: 12, modified: 0 },
            ],
        },
        '/home/me/Shoots': {
            path: '/home/me/Shoots',
            parent: '/home/me',
            truncated: false,
            entries: [
                { name: 'Wedding', kind: 'folder', modified: 0 },
                { name: 'IMG_1.JPG', kind: 'file', size: 2048, modified: 0 },
            ],
        },
        '/home/me/Shoots/Wedding': {
            path: '/home/me/Shoots/Wedding',
            parent: '/home/me/Shoots',
            truncated: false,
            entries: [
                { name: 'a.jpg', kind: 'file', size: 10, modified: 0 },
                { name: 'b.jpg', kind: 'file', size: 10, modified: 0 },
            ],
        },
    };
    const files = new Set(['/home/me/notes.txt', '/home/me/Shoots/IMG_1.JPG']);
    const listed: string[] = [];
    return {
        listed,
        places: async () => [
            { kind: 'home', name: 'me', path: '/home/me' },
            { kind: 'mount', name: '/', path: '/' },
        ],
        list: async (path) => {
            listed.push(path);
            const p = path.length > 1 ? path.replace(/\/+$/, '') : path;
            if (!p.startsWith('/')) throw refusal('not_absolute', 'not an absolute path');
            if (p === '/home/me/Private') throw refusal('not_readable', 'not readable');
            if (files.has(p)) throw refusal('not_a_folder', 'not a folder');
            if (!tree[p]) throw refusal('no_such_folder', 'no such folder');
            return tree[p];
        },
    };
}

const names = (c: HTMLElement) => [...c.querySelectorAll('.fd-entry')].map((e) => e.getAttribute('data-name'));
const dimmed = (c: HTMLElement) =>
    [...c.querySelectorAll('.fd-entry[aria-disabled="true"]')].map((e) => e.getAttribute('data-name'));
const pathField = (c: HTMLElement) => c.querySelector('.fd-go-field') as HTMLInputElement;

async function typePath(c: HTMLElement, text: string) {
    fireEvent.change(pathField(c), { target: { value: text } });
    fireEvent.keyDown(pathField(c), { key: 'Enter' });
    // The listing of the typed path answers after the key.
    await act(async () => {});
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
});
afterEach(() => document.body.replaceChildren());

describe('page-drawn choosers', () => {
    it('the folder chooser starts at home, shows files dimmed, walks in and answers the folder', async () => {
        const folders = machine();
        let answer: unknown = 'pending';
        const { container } = render(<FolderDialog options={{}} folders={folders} onDone={(a) => (answer = a)} />);
        await waitFor(() => expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me'));
        expect(names(container)).toEqual(['Shoots', 'Private', 'notes.txt']);
        expect(dimmed(container)).toEqual(['notes.txt']);
        // A dimmed file cannot be picked.
        fireEvent.click(container.querySelector('[data-name="notes.txt"]')!);
        expect(container.querySelector('.fd-entry.on')).toBeNull();
        expect(container.querySelector('.fd-place.on')?.textContent).toBe('Home');
        fireEvent.doubleClick(container.querySelector('[data-name="Shoots"]')!);
        await waitFor(() => expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me/Shoots'));
        fireEvent.click(container.querySelector('.fd-ok')!);
        expect(answer).toBe('/home/me/Shoots');
    });

    it('the open chooser keeps the files its filter admits and answers a list when several may be picked', async () => {
        const folders = machine();
        let answer: unknown = 'pending';
        const { container } = render(
            <OpenDialog
                options={{ multiple: true, defaultPath: '/home/me/Shoots', filters: [{ name: 'JPEG', extensions: ['jpg'] }] }}
                folders={folders}
                onDone={(a) => (answer = a)}
            />,
        );
        await waitFor(() => expect(names(container)).toEqual(['Wedding', 'IMG_1.JPG']));
        expect((container.querySelector('.fd-ok') as HTMLButtonElement).disabled).toBe(true);
        fireEvent.click(container.querySelector('[data-name="IMG_1.JPG"]')!);
        fireEvent.click(container.querySelector('.fd-ok')!);
        expect(answer).toEqual(['/home/me/Shoots/IMG_1.JPG']);
    });

    it('the save chooser joins the folder and the typed name, and Escape cancels', async () => {
        const folders = machine();
        const answers: unknown[] = [];
        const { container } = render(
            <SaveDialog options={{ defaultPath: '/home/me/cover.jpg' }} folders={folders} onDone={(a) => answers.push(a)} />,
        );
        await waitFor(() => expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me'));
        const input = container.querySelector('.fd-name-field input') as HTMLInputElement;
        expect(input.value).toBe('cover.jpg');
        fireEvent.change(input, { target: { value: 'a/b' } });
        expect((container.querySelector('.fd-ok') as HTMLButtonElement).disabled).toBe(true);
        fireEvent.change(input, { target: { value: 'final.jpg' } });
        fireEvent.click(container.querySelector('.fd-ok')!);
        act(() => {
            window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
        });
        expect(answers).toEqual(['/home/me/final.jpg', null]);
    });

    it('shows the failure of a folder that cannot be read', async () => {
        const folders = machine();
        const { container } = render(<FolderDialog options={{ defaultPath: '/gone' }} folders={folders} onDone={() => {}} />);
        await waitFor(() => expect(container.querySelector('.fd-error')?.textContent).toBe('“/gone” does not exist'));
    });

    it('a folder of files only lists them dimmed, never as empty', async () => {
        const { container } = render(
            <FolderDialog options={{ defaultPath: '/home/me/Shoots/Wedding' }} folders={machine()} onDone={() => {}} />,
        );
        await waitFor(() => expect(names(container)).toEqual(['a.jpg', 'b.jpg']));
        expect(dimmed(container)).toEqual(['a.jpg', 'b.jpg']);
        expect(container.textContent).not.toContain('This folder is empty');
    });

    it('goes to a typed path, "~" being home, and answers with it', async () => {
        let answer: unknown = 'pending';
        const { container } = render(<FolderDialog options={{}} folders={machine()} onDone={(a) => (answer = a)} />);
        await waitFor(() => expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me'));
        expect(document.activeElement).toBe(pathField(container));
        await typePath(container, '  ~/Shoots/Wedding/ ');
        await waitFor(() => expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me/Shoots/Wedding'));
        expect(pathField(container).value).toBe('');
        // Enter in the empty field answers the folder shown.
        fireEvent.keyDown(pathField(container), { key: 'Enter' });
        fireEvent.submit(container.querySelector('form')!);
        expect(answer).toBe('/home/me/Shoots/Wedding');
    });

    it.each([
        ['/home/me/gone', '“/home/me/gone” does not exist'],
        ['/home/me/notes.txt', '“/home/me/notes.txt” is a file, not a folder'],
        ['/home/me/Private', 'You do not have permission to open “/home/me/Private”'],
        ['Shoots', 'Type a full path, starting with /'],
    ])('a typed %s is refused in words and the chooser stays open', async (typed, message) => {
        let answer: unknown = 'pending';
        const { container } = render(<FolderDialog options={{}} folders={machine()} onDone={(a) => (answer = a)} />);
        await waitFor(() => expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me'));
        await typePath(container, typed);
        await waitFor(() => expect(container.querySelector('[role="alert"]')?.textContent).toBe(message));
        // The folder shown and the text typed stay, for a correction.
        expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me');
        expect(pathField(container).value).toBe(typed);
        expect(answer).toBe('pending');
        fireEvent.change(pathField(container), { target: { value: typed + 'x' } });
        expect(container.querySelector('[role="alert"]')).toBeNull();
    });

    it('a listing refusal is worded by its code; the same words without one are only shown', () => {
        const t = (key: string, v?: Record<string, unknown>) => `${key}${v ? ' ' + JSON.stringify(v) : ''}`;
        expect(listingError(t, refusal('no_such_folder', 'no such folder'), '/x')).toBe('fd.noSuchFolder {"path":"/x"}');
        expect(listingError(t, refusal('not_absolute', 'not an absolute path'), 'x')).toBe('fd.notAbsolute');
        expect(listingError(t, 'no such folder', '/x')).toBe('fd.failed {"err":"no such folder"}');
        expect(listingError(t, 'not readable', '/x')).toBe('fd.failed {"err":"not readable"}');
    });

    it('the open chooser answers a typed file path', async () => {
        let answer: unknown = 'pending';
        const { container } = render(<OpenDialog options={{}} folders={machine()} onDone={(a) => (answer = a)} />);
        await waitFor(() => expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me'));
        await typePath(container, '/home/me/Shoots/IMG_1.JPG');
        await waitFor(() => expect(answer).toBe('/home/me/Shoots/IMG_1.JPG'));
    });

    it('takes a typed path for a file by the code only, not by the words', async () => {
        const folders = machine();
        const list = folders.list;
        folders.list = async (path) => {
            if (path === '/home/me/Shoots/IMG_1.JPG') throw 'not a folder';
            return list(path);
        };
        let answer: unknown = 'pending';
        const { container } = render(<OpenDialog options={{}} folders={folders} onDone={(a) => (answer = a)} />);
        await waitFor(() => expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me'));
        await typePath(container, '/home/me/Shoots/IMG_1.JPG');
        await waitFor(() => expect(container.querySelector('[role="alert"]')?.textContent).toBe('Could not read the folder: not a folder'));
        expect(answer).toBe('pending');
    });

    it('shows the folder typed while the one it opens on is still answering, whichever answers last', async () => {
        for (const slow of ['places', 'listing'] as const) {
            const folders = machine();
            const list = folders.list;
            const places = folders.places;
            let release = () => {};
            const held = new Promise<void>((ok) => (release = ok));
            // The chooser's own first answer comes late, after the typed folder's.
            if (slow === 'places') folders.places = async () => held.then(places);
            else folders.list = async (path) => (path === '/home/me' ? held.then(() => list(path)) : list(path));
            const { container, unmount } = render(<FolderDialog options={{}} folders={folders} onDone={() => {}} />);
            await typePath(container, '/home/me/Shoots');
            await waitFor(() => expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me/Shoots'));
            await act(async () => {
                release();
                await held;
            });
            await act(async () => {});
            expect(container.querySelector('.fd-path')?.textContent, slow).toBe('/home/me/Shoots');
            expect(names(container), slow).toEqual(['Wedding', 'IMG_1.JPG']);
            unmount();
        }
    });

    it('a typed folder refused while the first listing is on its way leaves that listing to come', async () => {
        const folders = machine();
        const list = folders.list;
        let release = () => {};
        const held = new Promise<void>((ok) => (release = ok));
        folders.list = async (path) => (path === '/home/me' ? held.then(() => list(path)) : list(path));
        const { container } = render(<FolderDialog options={{}} folders={folders} onDone={() => {}} />);
        await typePath(container, '/home/me/gone');
        await waitFor(() => expect(container.querySelector('[role="alert"]')).not.toBeNull());
        await act(async () => {
            release();
            await held;
        });
        await waitFor(() => expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me'));
        expect(names(container)).toEqual(['Shoots', 'Private', 'notes.txt']);
    });

    it('opens in the folder last chosen; one that has gone opens home', async () => {
        const folders = machine();
        const first = render(<FolderDialog options={{}} folders={folders} onDone={() => {}} />);
        await waitFor(() => expect(names(first.container)).toContain('Shoots'));
        fireEvent.doubleClick(first.container.querySelector('[data-name="Shoots"]')!);
        await waitFor(() => expect(first.container.querySelector('.fd-path')?.textContent).toBe('/home/me/Shoots'));
        fireEvent.click(first.container.querySelector('.fd-ok')!);
        first.unmount();

        // Any chooser without a path of its own, the next time.
        const second = render(<OpenDialog options={{}} folders={folders} onDone={() => {}} />);
        await waitFor(() => expect(second.container.querySelector('.fd-path')?.textContent).toBe('/home/me/Shoots'));
        second.unmount();

        localStorage.setItem('zelvik-kesta.chooser.lastFolder', '/home/me/removed');
        const third = render(<FolderDialog options={{}} folders={folders} onDone={() => {}} />);
        await waitFor(() => expect(third.container.querySelector('.fd-path')?.textContent).toBe('/home/me'));
        expect(third.container.querySelector('.fd-error')).toBeNull();
    });
});

describe('a drawn chooser over a dialog', () => {
    it('makes the rest of the page inert, takes the focus and gives it back', async () => {
        // A dialog of the page with the button that asked for the chooser.
        const modal = document.createElement('div');
        modal.innerHTML = '<button class="choose">Choose…</button>';
        document.body.appendChild(modal);
        const opener = modal.querySelector('button')!;
        opener.focus();

        let answer!: Promise<unknown>;
        act(() => {
            answer = drawDialog('folder', {}, machine());
        });
        const host = document.querySelector('.fd-host')!;
        await waitFor(() => expect(host.querySelector('.fd-path')?.textContent).toBe('/home/me'));
        expect(modal.hasAttribute('inert')).toBe(true);
        expect(host.hasAttribute('inert')).toBe(false);
        expect(host.contains(document.activeElement)).toBe(true);

        // A portal mounted while the chooser is open is inert too.
        const late = document.createElement('div');
        document.body.appendChild(late);
        await waitFor(() => expect(late.hasAttribute('inert')).toBe(true));

        act(() => {
            window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
        });
        expect(await answer).toBeNull();
        expect(document.querySelector('.fd-host')).toBeNull();
        expect(modal.hasAttribute('inert')).toBe(false);
        expect(late.hasAttribute('inert')).toBe(false);
        expect(document.activeElement).toBe(opener);
    });
});

describe('a drawn chooser the moment it shows', () => {
    it('hears Escape as soon as it is on the page, before the browser is idle again', async () => {
        // A key pressed in the frame the chooser appears in: the mutation observer runs before
        // React's deferred effects, as a quick press on a loaded machine does.
        let pressed = false;
        const seen = new MutationObserver(() => {
            if (pressed || !document.querySelector('.fd-dialog')) return;
            pressed = true;
            window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
        });
        seen.observe(document.body, { childList: true, subtree: true });
        // Drawn as the page draws it, outside act(), so that React defers its effects as in a browser.
        const actWas = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
        (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
        const answer = drawDialog('folder', {}, machine());
        const timedOut = new Promise((resolve) => setTimeout(() => resolve('still open'), 2000));
        try {
            expect(await Promise.race([answer, timedOut])).toBeNull();
            expect(pressed).toBe(true);
        } finally {
            seen.disconnect();
            if (document.querySelector('.fd-dialog'))
                window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
            await answer;
            (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = actWas;
        }
    });
});

describe('page-drawn message boxes', () => {
    it('confirm answers true for OK and false for Cancel', () => {
        const answers: unknown[] = [];
        const { container, unmount } = render(<ConfirmDialog options={{ message: 'Sure?' }} onDone={(a) => answers.push(a)} />);
        expect(container.querySelector('.fd-message')?.textContent).toBe('Sure?');
        fireEvent.click(container.querySelector('.fd-ok')!);
        fireEvent.click(container.querySelector('.fd-buttons button')!);
        unmount();
        expect(answers).toEqual([true, false]);
    });
});
