// The card import manager the window mounts, and the ingest side it talks to.
export { CardImportManager } from './CardImportManager';
export { ingestFor } from './demo';
