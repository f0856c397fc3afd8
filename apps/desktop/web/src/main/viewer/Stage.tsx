// What the viewer's stage shows for an item: the media views for videos, sounds, fonts and
// bookmarks, and a picture for everything else.
import type { CSSProperties } from 'react';
import { api } from '../../api/api';
import { displayPreviewSize, isTransparentExt, ownSizePreview } from '../../data/addresses';
import { AudioPlayer } from '../../viewers/AudioPlayer';
import { BookmarkView } from '../../viewers/BookmarkView';
import { FontViewer } from '../../viewers/FontViewer';
import type { ViewerItem } from '../../viewers/item';
import { VideoPlayer, type VideoPreferences } from '../../viewers/VideoPlayer';
import { TileLayer, type PanEnd } from '../../viewers/TileLayer';
import type { TileView } from '../../viewers/tiles';

export type StageKind = 'picture' | 'video' | 'audio' | 'font' | 'bookmark';

const KINDS: Record<string, StageKind> = {
    url: 'bookmark',
    ttf: 'font',
    otf: 'font',
    ttc: 'font',
    woff: 'font',
    woff2: 'font',
    mp3: 'audio',
    wav: 'audio',
    aac: 'audio',
    flac: 'audio',
    m4a: 'audio',
    mp4: 'video',
    m4v: 'video',
    mov: 'video',
};

export function stageKind(ext: string | null | undefined): StageKind {
    return KINDS[(ext ?? '').toLowerCase()] ?? 'picture';
}

// Annotation and crop work on pictures only.
export function editable(kind: StageKind): boolean {
    return kind === 'picture';
}

// The screen view of an item sized for the stage in device pixels.
export function screenUrl(item: Pick<ViewerItem, 'id' | 'mtimeMs'>, stageLongSide: number, ratio = 1): string {
    return api.previewUrl({ id: item.id, size: displayPreviewSize(stageLongSide * ratio), version: item.mtimeMs });
}

// The side of the screen view that screenUrl asks for.
export function screenSide(stageLongSide: number, ratio = 1): number {
    return displayPreviewSize(stageLongSide * ratio);
}

// The picture decoded at its own size, for zooms at which the screen
// view would be enlarged: nothing when the stored size is unknown or the screen view suffices.
// `shownLongSide` is the long side drawn on screen in device pixels.
export function fullSizeUrl(
    item: Pick<ViewerItem, 'id' | 'mtimeMs' | 'width' | 'height'>,
    shownLongSide: number,
    screen: number,
): string | null {
    const own = Math.max(item.width ?? 0, item.height ?? 0);
    if (own <= screen || shownLongSide <= screen) return null;
    return api.previewUrl({ id: item.id, size: ownSizePreview(own), version: item.mtimeMs });
}

export interface PictureBox {
    width: number;
    height: number;
    offsetX: number;
    offsetY: number;
    transform: string;
}

interface Props {
    item: ViewerItem;
    kind: StageKind;
    src: string;
    box: PictureBox;
    pixelated: boolean;
    checkerboard: boolean;
    video: VideoPreferences;
    onLoad(natural: { w: number; h: number }): void;
    onError(): void;
    // A large picture's own pixels over the screen view, when it is shown past it.
    tiles?: (Omit<TileView, 'box'> & { pan?: PanEnd; onFailed(): void }) | null;
}

export function StageMedia({ item, kind, src, box, pixelated, checkerboard, video, onLoad, onError, tiles }: Props) {
    if (kind === 'video') return <VideoPlayer item={item} preferences={video} />;
    if (kind === 'audio') return <AudioPlayer item={item} />;
    if (kind === 'font') return <FontViewer item={item} />;
    if (kind === 'bookmark') return <BookmarkView item={item} />;
    const style: CSSProperties = {
        width: box.width,
        height: box.height,
        left: `calc(50% - ${box.width / 2}px + ${box.offsetX}px)`,
        top: `calc(50% - ${box.height / 2}px + ${box.offsetY}px)`,
        transform: box.transform || undefined,
        imageRendering: pixelated ? 'pixelated' : undefined,
    };
    const picture = (
        <img
            key={src}
            className={`vw-img${checkerboard && isTransparentExt(item.ext) ? ' vw-checker' : ''}`}
            data-kind={kind}
            src={src}
            alt={item.name}
            draggable={false}
            style={style}
            onLoad={(e) => onLoad({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
            onError={onError}
        />
    );
    if (!tiles) return picture;
    return (
        <>
            {picture}
            <TileLayer key={item.id} id={item.id} version={item.mtimeMs} box={box} transform={box.transform} pixelated={pixelated} {...tiles} />
        </>
    );
}
