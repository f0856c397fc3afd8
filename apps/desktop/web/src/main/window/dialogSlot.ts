// The window's dialog slot: the one dialog an entry or a command opened there, with what it was
// opened for. Views of later issues take their kind's place; until then the slot only records
// the request (its region's attributes show it).
import { useReducer } from 'react';
import type { ExportMode } from '../../export/exportOptions';
import type { DorskSource } from '../itemMenu/entries';

export type SlotDialog =
    | { kind: 'export'; payload: { mode: ExportMode; ids: number[] } }
    | { kind: 'combine'; payload: { ids: number[] } }
    | { kind: 'smartEditor'; payload: { parentId: null } }
    | { kind: 'driveUpload'; payload: { ids: number[]; name: string; finalAlbumId?: number } }
    | { kind: 'dorskAlbum'; payload: { ids: number[]; name: string; source: DorskSource } }
    | { kind: 'finalReview'; payload: { albumId: number; albumTitle: string } }
    | { kind: 'albums'; payload?: undefined }
    | { kind: 'guides'; payload?: undefined }
    | { kind: 'cull'; payload: { start: number | null } };

export type SlotKind = SlotDialog['kind'];

export type SlotAction = { type: 'open'; dialog: SlotDialog } | { type: 'close' };

// A new request replaces the one shown: the slot holds one dialog.
export function slotReducer(_state: SlotDialog | null, action: SlotAction): SlotDialog | null {
    switch (action.type) {
        case 'open':
            return action.dialog;
        case 'close':
            return null;
    }
}

export function useDialogSlot() {
    const [slot, dispatch] = useReducer(slotReducer, null);
    return {
        slot,
        open: (dialog: SlotDialog) => dispatch({ type: 'open', dialog }),
        close: () => dispatch({ type: 'close' }),
    };
}

export type DialogSlotModel = ReturnType<typeof useDialogSlot>;
