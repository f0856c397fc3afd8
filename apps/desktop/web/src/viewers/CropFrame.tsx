// The crop frame over a picture, and the save of the cropped copy: a JPEG written by the export
// into a folder other than the picture's own, never over an existing file.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { api } from '../api/api';
import type { PayloadOf } from '../api/contract.gen';
import { useT } from '../i18n';
import { errorText, overPicture, typingIn, within, type ViewerItem } from './item';
import {
    cropBase,
    cropExportOptions,
    cropFileName,
    defaultCropName,
    folderOf,
    lastComponent,
    type CropRect,
} from './cropSave';
import './viewers.css';

export const MIN_CROP_PX = 16;
export const CROP_HANDLES = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'] as const;
export type CropHandle = (typeof CROP_HANDLES)[number] | 'move';


// The rectangle after dragging `handle` by (dx, dy), all as fractions of the frame; `minW` and
// `minH` are the smallest sides.
export function dragCrop(
    orig: CropRect,
    handle: CropHandle,
    dx: number,
    dy: number,
    minW: number,
    minH: number,
): CropRect {
    const [x, y, w, h] = orig;
    if (handle === 'move') return [within(x + dx, 0, 1 - w), within(y + dy, 0, 1 - h), w, h];
    let left = x;
    let top = y;
    let right = x + w;
    let bottom = y + h;
    if (handle.includes('w')) left = within(x + dx, 0, right - minW);
    if (handle.includes('e')) right = within(x + w + dx, left + minW, 1);
    if (handle.includes('n')) top = within(y + dy, 0, bottom - minH);
    if (handle.includes('s')) bottom = within(y + h + dy, top + minH, 1);
    return [left, top, right - left, bottom - top];
}

// "W × H" in the picture's pixels.
export function cropSizeText(rect: CropRect, pixelWidth: number, pixelHeight: number): string {
    const side = (f: number, px: number) => Math.max(1, Math.round(f * px));
    return `${side(rect[2], pixelWidth)} × ${side(rect[3], pixelHeight)}`;
}

interface FrameProps {
    // The picture's size on screen and its offset from the stage centre.
    width: number;
    height: number;
    offsetX: number;
    offsetY: number;
    pixelWidth: number;
    pixelHeight: number;
    rect: CropRect;
    onChange: (rect: CropRect) => void;
    onSave: () => void;
    onCancel: () => void;
    busy: boolean;
}

export function CropFrame(props: FrameProps) {
    const { width, height, offsetX, offsetY, pixelWidth, pixelHeight, rect, busy } = props;
    const t = useT();
    const latest = useRef(props);
    latest.current = props;
    const drag = useRef<{ handle: CropHandle; x0: number; y0: number; orig: CropRect } | null>(null);

    useEffect(() => {
        const onKey = (e: KeyboardEvent) => {
            if (typingIn(document.activeElement) || typingIn(e.target as Element | null)) return;
            const p = latest.current;
            if (e.key === 'Escape') {
                e.preventDefault();
                p.onCancel();
            } else if (e.key === 'Enter') {
                e.preventDefault();
                if (!p.busy) p.onSave();
            }
        };
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, []);

    const onDown = (e: ReactPointerEvent<HTMLElement>, handle: CropHandle) => {
        if (e.button !== 0) return;
        e.stopPropagation();
        e.preventDefault();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        drag.current = { handle, x0: e.clientX, y0: e.clientY, orig: latest.current.rect };
    };
    const onMove = (e: ReactPointerEvent<HTMLElement>) => {
        const d = drag.current;
        if (!d) return;
        const p = latest.current;
        const minW = Math.min(1, MIN_CROP_PX / p.width);
        const minH = Math.min(1, MIN_CROP_PX / p.height);
        p.onChange(dragCrop(d.orig, d.handle, (e.clientX - d.x0) / p.width, (e.clientY - d.y0) / p.height, minW, minH));
    };
    const onUp = (e: ReactPointerEvent<HTMLElement>) => {
        if (!drag.current) return;
        drag.current = null;
        e.currentTarget.releasePointerCapture?.(e.pointerId);
    };
    const track = { onPointerMove: onMove, onPointerUp: onUp, onPointerCancel: onUp };

    const [x, y, w, h] = rect;
    return (
        <div
            className="cr-frame"
            style={overPicture(width, height, offsetX, offsetY)}
            onDoubleClick={(e) => {
                e.stopPropagation();
                if (!busy) props.onSave();
            }}
        >
            <div
                className="cr-rect"
                data-handle="move"
                style={{ left: x * width, top: y * height, width: w * width, height: h * height }}
                onPointerDown={(e) => onDown(e, 'move')}
                {...track}
            >
                <div className="cr-third cr-v1" />
                <div className="cr-third cr-v2" />
                <div className="cr-third cr-h1" />
                <div className="cr-third cr-h2" />
                {CROP_HANDLES.map((hd) => (
                    <div
                        key={hd}
                        className={`cr-handle cr-${hd}`}
                        data-handle={hd}
                        onPointerDown={(e) => onDown(e, hd)}
                    />
                ))}
                <span className="cr-size">{cropSizeText(rect, pixelWidth, pixelHeight)}</span>
            </div>
            <div
                className="cr-bar"
                onPointerDown={(e) => e.stopPropagation()}
                onDoubleClick={(e) => e.stopPropagation()}
            >
                <span className="cr-note">{t('viewer.cropNote')}</span>
                <button className="cr-cancel" disabled={busy} onClick={props.onCancel}>
                    {t('viewer.cropCancel')}
                </button>
                <button className="cr-save" disabled={busy} onClick={props.onSave}>
                    {t('viewer.cropSave')}
                </button>
            </div>
        </div>
    );
}

// The save of the cropped copy; `notify` is the viewer's notice, `onSaved` returns to view mode.
export async function saveCroppedCopy(
    item: Pick<ViewerItem, 'id' | 'name' | 'title' | 'path'>,
    rect: CropRect,
    t: (key: string, values?: Record<string, unknown>) => string,
    notify: (text: string) => void,
    onSaved: () => void,
    setBusy: (busy: boolean) => void,
): Promise<void> {
    const base = cropBase(item);
    const chosen = await api.pickSavePath(defaultCropName(base));
    if (chosen === null) return;
    const destDir = folderOf(chosen);
    if (destDir === folderOf(item.path)) {
        notify(t('viewer.cropOwnFolder'));
        return;
    }
    const fileName = cropFileName(lastComponent(chosen), base);
    setBusy(true);
    let stop = () => {};
    try {
        const done = new Promise<PayloadOf<'export-done'>>((resolve) => {
            stop = api.onExportDone(resolve);
        });
        await api.exportItems({ ids: [item.id], options: cropExportOptions(fileName, rect), destDir, rename: null, onConflict: 'keepBoth' });
        const result = await done;
        if (result.written > 0) {
            notify(t('viewer.cropSaved', { name: `${fileName}.jpg` }));
            onSaved();
        } else {
            notify(result.errors.length > 0 ? `${t('viewer.cropFailed')}: ${result.errors[0]}` : t('viewer.cropFailed'));
        }
    } catch (err) {
        notify(`${t('viewer.cropFailed')}: ${errorText(err)}`);
    } finally {
        stop();
        setBusy(false);
    }
}

// The viewer's handle on saving: one save at a time, and the busy flag for the frame.
export function useCropSave(
    item: Pick<ViewerItem, 'id' | 'name' | 'title' | 'path'>,
    rect: CropRect,
    notify: (text: string) => void,
    onSaved: () => void,
): { save: () => Promise<void>; busy: boolean } {
    const t = useT();
    const [busy, setBusy] = useState(false);
    const running = useRef(false);
    const latest = useRef({ item, rect, notify, onSaved, t });
    latest.current = { item, rect, notify, onSaved, t };
    const save = useCallback(async () => {
        if (running.current) return;
        running.current = true;
        const l = latest.current;
        try {
            await saveCroppedCopy(l.item, l.rect, l.t, l.notify, l.onSaved, setBusy);
        } catch (err) {
            // The save dialog itself failed.
            l.notify(`${l.t('viewer.cropFailed')}: ${errorText(err)}`);
        } finally {
            running.current = false;
        }
    }, []);
    return { save, busy };
}
