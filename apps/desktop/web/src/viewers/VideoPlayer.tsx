// The video player of the viewer and the quick look: the item's file in a video element with the
// system controls, its preview as poster, short clips looping and the position remembered per
// library and item.
import { useCallback, useEffect, useRef, useState, type SyntheticEvent } from 'react';
import { api, currentLibraryKey } from '../api/api';
import { screenPictureSize } from '../data/addresses';
import { useT } from '../i18n';
import type { Preferences } from '../prefs/preferences';
import type { ViewerItem } from './item';
import { loops, positionKey, readPosition, resumeAt, writePosition } from './videoPosition';
import './viewers.css';

export type VideoPreferences = Pick<Preferences, 'videoAutoplay' | 'videoLoopShort' | 'videoRememberPos' | 'videoStretch'>;

interface Props {
    item: Pick<ViewerItem, 'id' | 'mtimeMs' | 'name'>;
    preferences: VideoPreferences;
    className?: string;
}

const SAVE_EVERY_MS = 2000;
// HTMLMediaElement.HAVE_CURRENT_DATA: the element holds data for the current position.
const HAVE_CURRENT_DATA = 2;

export function VideoPlayer(props: Props) {
    // One element per item, so nothing of the last item (position, error, loop) carries over.
    return <ItemVideo key={props.item.id} {...props} />;
}

function ItemVideo({ item, preferences: p, className }: Props) {
    const t = useT();
    const ref = useRef<HTMLVideoElement>(null);
    const [failed, setFailed] = useState(false);
    const prefs = useRef(p);
    prefs.current = p;
    const lastSave = useRef(Number.NEGATIVE_INFINITY);
    const key = positionKey(currentLibraryKey(), item.id);
    const poster = api.previewUrl({ id: item.id, size: screenPictureSize(), version: item.mtimeMs ?? 0 });

    const save = useCallback(
        (v: HTMLVideoElement) => {
            if (!prefs.current.videoRememberPos || v.readyState < HAVE_CURRENT_DATA) return;
            writePosition(key, v.currentTime, v.duration);
        },
        [key],
    );

    // Leaving the item (or closing) keeps where it was and stops the sound.
    useEffect(() => {
        const v = ref.current;
        return () => {
            if (!v) return;
            save(v);
            v.pause();
        };
    }, [save]);

    useEffect(() => {
        const v = ref.current;
        if (v && Number.isFinite(v.duration)) v.loop = loops(p.videoLoopShort, v.duration);
    }, [p.videoLoopShort]);

    const onLoadedMetadata = (e: SyntheticEvent<HTMLVideoElement>) => {
        const v = e.currentTarget;
        const now = prefs.current;
        v.loop = loops(now.videoLoopShort, v.duration);
        if (now.videoRememberPos) {
            const at = resumeAt(readPosition(key), v.duration);
            if (at !== null) v.currentTime = at;
        }
        if (now.videoAutoplay) {
            const started = v.play() as Promise<void> | undefined;
            started?.catch(() => {});
        }
    };
    const onTimeUpdate = (e: SyntheticEvent<HTMLVideoElement>) => {
        const now = performance.now();
        if (now - lastSave.current < SAVE_EVERY_MS) return;
        lastSave.current = now;
        save(e.currentTarget);
    };

    const classes = ['vp', p.videoStretch ? 'vp-stretch' : '', className ?? ''].filter(Boolean).join(' ');
    if (failed)
        return (
            <div className={`${classes} vp-failed`} data-kind="video">
                <img className="vp-poster" src={poster} alt={item.name} draggable={false} />
                <div className="vp-notice">{t('video.cannotPlay')}</div>
            </div>
        );
    return (
        <div className={classes} data-kind="video" onDoubleClick={(e) => e.stopPropagation()}>
            <video
                ref={ref}
                className="vp-video"
                src={api.mediaUrl({ id: item.id, version: item.mtimeMs ?? 0 })}
                poster={poster}
                controls
                playsInline
                preload="metadata"
                onLoadedMetadata={onLoadedMetadata}
                onTimeUpdate={onTimeUpdate}
                onPause={(e) => save(e.currentTarget)}
                onError={() => setFailed(true)}
            />
        </div>
    );
}
