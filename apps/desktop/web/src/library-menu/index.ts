// The library button with its menus and dialogs, and the current library's shared record.
export { LibraryButton } from './LibraryButton';
export { LibraryMenu, matchLibraries, type LibraryMenuProps } from './LibraryMenu';
export { DeleteLibraryDialog, type DeleteLibraryDialogProps } from './DeleteLibraryDialog';
export { SwitchLibraryDialog, fileMeta, type LibraryFile } from './SwitchLibraryDialog';
export { AppLogo, LibraryIcon } from './AppLogo';
export {
    useCurrentLibrary,
    syncCurrentLibrary,
    replaceCurrentLibrary,
    libraryList,
    currentOf,
    type LibraryInfo,
    type LibraryRef,
} from './currentLibrary';
export { CACHE_EMPTIED_KEY, takeCacheEmptied, localTime } from './cache';
export type { LibraryHost } from './host';
