// What the window's event list hands the browser extension's additions to.
export { createExtensionBatch } from './extensionBatch';
