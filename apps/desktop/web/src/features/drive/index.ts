// The Google Drive upload dialog, its progress bar and its result, and the bar's state.
export { DriveProgressBar } from './DriveProgressBar';
export { DriveResultDialog } from './DriveResultDialog';
export { DriveUploadDialog } from './DriveUploadDialog';
export { useDriveBar } from './useDriveBar';
