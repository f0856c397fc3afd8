// The shortcut registry's module, shared by the main window and the preferences dialog, with the
// components that ship in it.
export * from './registry';
export { Modal, mountModal, type ModalProps } from './Modal';
export { ConfirmDialog, type ConfirmDialogProps } from './ConfirmDialog';
export { ContextMenu, LABEL_COLORS, filterEntries, type ContextMenuProps, type MenuEntry, type LabelColor } from './ContextMenu';
export { ShortcutField, ResetAllShortcuts } from './ShortcutField';
