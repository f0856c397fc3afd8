// Draws one of serve mode's page dialogs over whatever the window shows and resolves with its
// answer once it closes. It stacks above the dialog that asked for it, holds the focus while it is
// open (the rest of the page, that dialog included, is inert: no press reaches its backdrop) and
// gives the focus back to where it was.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { holdFocus } from '../common/focusHold';
import type { DialogKind, DialogOptions, FolderSource } from '../transport';
import { FolderDialog, OpenDialog, SaveDialog } from './FileDialogs';
import { ConfirmDialog, MessageDialog } from './MessageDialogs';

export function drawDialog(kind: DialogKind, options: DialogOptions, folders: FolderSource): Promise<unknown> {
    return new Promise((resolve) => {
        const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        const host = document.createElement('div');
        host.className = 'fd-host';
        document.body.appendChild(host);
        const release = holdFocus(host, undefined, () => host.querySelector<HTMLElement>('input, button')?.focus());
        const root = createRoot(host);
        const onDone = (answer: unknown) => {
            root.unmount();
            host.remove();
            release();
            if (opener?.isConnected) opener.focus();
            resolve(answer);
        };
        const folderPick = kind === 'folder' || (kind === 'open' && options.directory === true);
        const view =
            kind === 'message'
                ? createElement(MessageDialog, { options, onDone })
                : kind === 'confirm'
                  ? createElement(ConfirmDialog, { options, onDone })
                  : kind === 'save'
                    ? createElement(SaveDialog, { options, folders, onDone })
                    : folderPick
                      ? createElement(FolderDialog, { options, folders, onDone })
                      : createElement(OpenDialog, { options, folders, onDone });
        root.render(view);
    });
}
