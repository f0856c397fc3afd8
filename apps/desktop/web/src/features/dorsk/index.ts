// What the window and the preferences mount of Zelvik Dorsk: its dialogs, bar and settings, the
// views it lays over the window with what they ask of it, the controller hook and the album rules
// the window's glue reads.
export { AlbumDialog, type AlbumSource } from './AlbumDialog';
export type { PanelActions } from './AlbumPanel';
export { AlbumsDialog } from './AlbumsDialog';
export { ClientReviewPage } from './ClientReviewPage';
export { DorskBrandSettings } from './DorskBrandSettings';
export { ClientReviewRegion, type DorskDialog, DorskOverlays, type DorskWindow } from './DorskOverlays';
export { DorskServerSettings } from './DorskServerSettings';
export { DorskUploadBar } from './DorskUploadBar';
export { GuidesDialog } from './GuidesDialog';
export { type MarkKind, UpdateResultDialog } from './UpdateResultDialog';
export { UploadResultDialog } from './UploadResultDialog';
export { readAlbumItems } from './albumItems';
export { type Album, dorskErrorText, resolveSource, type SourceLists } from './dorskRules';
export { FinalSendFromWindow } from './final/FinalSendFromWindow';
export { type DorskModel, useDorsk } from './useDorsk';
