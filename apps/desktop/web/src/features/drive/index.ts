// The Google Drive upload dialog, its progress bar and its result.
export { DriveProgressBar } from './DriveProgressBar';
export { DriveResultDialog } from './DriveResultDialog';
export { DriveUploadDialog } from './DriveUploadDialog';
