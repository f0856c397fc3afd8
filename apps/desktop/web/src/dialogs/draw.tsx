// Draws one of serve mode's page dialogs over whatever the window shows and resolves with its
// answer once it closes.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import type { DialogKind, DialogOptions, FolderSource } from '../transport';
import { FolderDialog, OpenDialog, SaveDialog } from './FileDialogs';
import { ConfirmDialog, MessageDialog } from './MessageDialogs';

export function drawDialog(kind: DialogKind, options: DialogOptions, folders: FolderSource): Promise<unknown> {
    return new Promise((resolve) => {
        const host = document.createElement('div');
        host.className = 'fd-host';
        document.body.appendChild(host);
        const root = createRoot(host);
        const onDone = (answer: unknown) => {
            root.unmount();
            host.remove();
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
