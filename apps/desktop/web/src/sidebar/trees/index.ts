// The sidebar's two folder trees, for the frame's Folders and Smart Folders sections.
export { VFolderTree, foldersLabelDrop, type VFolderTreeProps, type VFolderOps } from './VFolderTree';
export { SmartFolderTree, type SmartFolderTreeProps, type SmartOps } from './SmartFolderTree';
export type { PasswordMode } from './menus';
export type { LockEntry, SmartNode, VFolder } from './model';
export { treeSlots, type TreeSlotDeps } from './slots';
