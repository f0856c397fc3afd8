// The page's members that the generated table does not give as they are: those that shape their
// arguments or answers, those that take the open library's key as it changes, and the older names
// views still call. Every other member is generated (api.ts); these override or join them.
import type { Unlisten } from '../transport';
import type { AnswerOf, CommandName, EventName, PayloadOf } from './contract.gen';
import type { ArgsOf, Member } from './shell';

// What the members below stand on, handed in by api.ts.
export interface MemberParts {
    // The call with the open library's key, and the plain call.
    withLib<K extends CommandName>(cmd: K, args?: ArgsOf<K>): Promise<AnswerOf<K>>;
    plain<K extends CommandName>(cmd: K, args?: ArgsOf<K>): Promise<AnswerOf<K>>;
    listen<E extends EventName>(event: E, cb: (payload: PayloadOf<E>) => void): Unlisten;
    // The generated member of a command.
    memberOf<K extends CommandName>(cmd: K): Member<K>;
    // Takes the key of the library the application switched to.
    takeKey(key: string): void;
}

// A byte answer reaches the page as an ArrayBuffer in every transport.
function bytesOf(answer: unknown): ArrayBuffer {
    if (answer instanceof ArrayBuffer) return answer;
    throw 'bad reply from the application';
}

export function customMembers(p: MemberParts) {
    return {
        // Members that shape their arguments or answer.
        transferItems: (a: {
            dest: ArgsOf<'transfer_items'>['dest'];
            ids: ArgsOf<'transfer_items'>['ids'];
            mode: 'copy' | 'move';
        }) => p.plain('transfer_items', { dest: a.dest, ids: a.ids, moveFiles: a.mode === 'move' }),
        driveSummary: (a: ArgsOf<'drive_summary'>) => p.withLib('drive_summary', { ids: a.ids, finals: a.finals ?? null }),
        driveUpload: (a: ArgsOf<'drive_upload'>) =>
            p.withLib('drive_upload', {
                ids: a.ids,
                folderName: a.folderName,
                mode: a.mode,
                share: a.share,
                finals: a.finals ?? null,
            }),
        dorskAlbums: (withCodes?: boolean) => p.plain('dorsk_albums', { withCodes: withCodes ?? false }),
        dorskPostMessage: (a: ArgsOf<'dorsk_post_message'>) =>
            p.withLib('dorsk_post_message', { albumId: a.albumId, text: a.text, photoId: a.photoId ?? null }),
        dorskFinalEvidence: async (a: ArgsOf<'dorsk_final_evidence'>): Promise<Blob> => {
            const answer = await p.withLib('dorsk_final_evidence', {
                albumId: a.albumId,
                photoId: a.photoId,
                version: a.version,
            });
            return new Blob([bytesOf(answer)], { type: 'image/jpeg' });
        },
        logViewer: async (msg: string): Promise<void> => {
            try {
                await p.plain('log_viewer', { msg });
            } catch {
                // The log is best effort.
            }
        },
        setInspectorPluginBounds: (a: ArgsOf<'set_inspector_plugin_bounds'>) =>
            p.plain('set_inspector_plugin_bounds', { ...a }),

        // The names views call for commands whose own names read otherwise.
        listVFolders: p.memberOf('list_vfolders'),
        createVFolder: p.memberOf('create_vfolder'),
        renameVFolder: p.memberOf('rename_vfolder'),
        moveVFolder: p.memberOf('move_vfolder'),
        deleteVFolder: p.memberOf('delete_vfolder'),
        sortVFolders: p.memberOf('sort_vfolders'),
        duplicateVFolder: p.memberOf('duplicate_vfolder'),
        addToVFolder: p.memberOf('add_to_vfolder'),
        removeFromVFolder: p.memberOf('remove_from_vfolder'),
        setVFolderProps: p.memberOf('set_vfolder_props'),

        // Events whose members shape their payloads.
        onLibrarySwitched: (cb: (payload: PayloadOf<'library-switched'>) => void): Unlisten =>
            p.listen('library-switched', (payload) => {
                p.takeKey(payload.key);
                cb(payload);
            }),
        onDetailChanged: (cb: (ids: PayloadOf<'detail-changed'>['ids']) => void): Unlisten =>
            p.listen('detail-changed', (payload) => cb(payload.ids)),
        onMenuZoom: (cb: (step: -1 | 1) => void): Unlisten => p.listen('menu-zoom', (payload) => cb(payload < 0 ? -1 : 1)),
        onLockNone: (cb: () => void): Unlisten => p.listen('app-lock-none', () => cb()),
        onMenuUndo: (cb: (redo: boolean) => void): Unlisten => {
            const a = p.listen('menu-undo', () => cb(false));
            const b = p.listen('menu-redo', () => cb(true));
            return () => {
                a();
                b();
            };
        },
    };
}
