// The cropped copy's file name and export options.
import { itemBaseName, type ViewerItem } from './item';

export type CropRect = [number, number, number, number];

export const FULL_RECT: CropRect = [0, 0, 1, 1];
export const CROP_QUALITY = 95;

export function cropBase(item: Pick<ViewerItem, 'name' | 'title'>): string {
    return itemBaseName(item);
}

export function defaultCropName(base: string): string {
    return `${base}-crop.jpg`;
}

// The path without its last component (compared as text, as the dialog answers it).
export function folderOf(path: string): string {
    const cut = path.lastIndexOf('/');
    return cut < 0 ? '' : path.slice(0, cut);
}

export function lastComponent(path: string): string {
    return path.slice(path.lastIndexOf('/') + 1);
}

// The chosen name without a JPEG ending; the export adds ".jpg" itself.
export function cropFileName(chosenName: string, base: string): string {
    const name = chosenName.replace(/\.jpe?g$/i, '');
    return name === '' ? `${base}-crop` : name;
}

export function cropExportOptions(fileName: string, crop: CropRect) {
    return {
        format: 'jpeg' as const,
        maxEdge: null,
        size: null,
        quality: CROP_QUALITY,
        watermark: null,
        keepMetadata: true,
        stripGps: true,
        fileName,
        crop,
    };
}
