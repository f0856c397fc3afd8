// The Google Drive upload dialog, its progress bar and its result, the bar's state, and the
// preferences' Drive tab with the account and history it reads.
export { DriveProgressBar } from './DriveProgressBar';
export { DriveResultDialog } from './DriveResultDialog';
export { DriveUploadDialog } from './DriveUploadDialog';
export { useDriveBar } from './useDriveBar';
export { driveRows } from './driveRows';
export { driveErrorText } from './driveErrors';
export { type DriveEntry, type DriveStatus, useDriveSettings } from './useDriveSettings';
