// What the window's event list hands the browser extension's additions to, the dialog of its
// pairing, and the preferences' Download tab with the collection server's settings it shows.
export { createExtensionBatch } from './extensionBatch';
export { asCollect, type CollectStatus, collectSettings } from './collectSettings';
export { downloadRows } from './downloadRows';
export { PairingDialog } from './PairingDialog';
