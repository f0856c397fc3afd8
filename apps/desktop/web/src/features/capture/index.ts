// The screenshot feature's key hook and its settings row.
export { ScreenshotRow } from './ScreenshotRow';
export { useScreenshot } from './useScreenshot';
