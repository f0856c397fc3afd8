import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import type { FolderListing, FolderSource } from '../transport';
import { FolderDialog, OpenDialog, SaveDialog } from './FileDialogs';
import { ConfirmDialog } from './MessageDialogs';

// A machine of three folders: /home/me with Shoots (a folder) and notes.txt, and /home/me/Shoots
// with Wedding and IMG_1.JPG.
function machine(): FolderSource & { listed: string[] } {
    const tree: Record<string, FolderListing> = {
        '/home/me': {
            path: '/home/me',
            parent: '/home',
            truncated: false,
            entries: [
                { name: 'Shoots', kind: 'folder', modified: 0 },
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
    };
    const listed: string[] = [];
    return {
        listed,
        places: async () => [
            { kind: 'home', name: 'me', path: '/home/me' },
            { kind: 'mount', name: '/', path: '/' },
        ],
        list: async (path) => {
            listed.push(path);
            if (!tree[path]) throw 'No such file or directory';
            return tree[path];
        },
    };
}

const names = (c: HTMLElement) => [...c.querySelectorAll('.fd-entry')].map((e) => e.getAttribute('data-name'));

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => document.body.replaceChildren());

describe('page-drawn choosers', () => {
    it('the folder chooser starts at home, shows folders only, walks in and answers the folder', async () => {
        const folders = machine();
        let answer: unknown = 'pending';
        const { container } = render(<FolderDialog options={{}} folders={folders} onDone={(a) => (answer = a)} />);
        await waitFor(() => expect(container.querySelector('.fd-path')?.textContent).toBe('/home/me'));
        expect(names(container)).toEqual(['Shoots']);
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
        await waitFor(() =>
            expect(container.querySelector('.fd-error')?.textContent).toBe(
                'Could not read the folder: No such file or directory',
            ),
        );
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
