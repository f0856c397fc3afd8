// The web-bookmark view: the address with copy and open, then either the video in an embedded
// frame or a card for the page.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { screenPictureSize } from '../data/addresses';
import { useT } from '../i18n';
import { itemBaseName, type ViewerItem } from './item';
import {
    FRAME_ALLOW,
    FRAME_REFERRER,
    FRAME_SANDBOX,
    collectPort,
    frameSource,
    frameWidth,
    isWebAddress,
    pageHost,
    parseVideoLink,
} from './videoLinks';
import './viewers.css';

const COPY_NOTICE_MS = 2000;

type CopyState = 'idle' | 'copied' | 'failed';

// The application's clipboard first, the page's when that fails.
export async function copyAddress(url: string): Promise<boolean> {
    try {
        await api.copyToClipboard({ text: url });
        return true;
    } catch {
        try {
            await navigator.clipboard.writeText(url);
            return true;
        } catch {
            return false;
        }
    }
}

export function BookmarkView({ item }: { item: ViewerItem }) {
    return <BookmarkFor key={`${item.id}:${item.mtimeMs}`} item={item} />;
}

function BookmarkFor({ item }: { item: ViewerItem }) {
    const t = useT();
    // undefined while the answers are on their way.
    const [port, setPort] = useState<number | null | undefined>(undefined);
    const [url, setUrl] = useState<string | undefined>(undefined);
    const [copy, setCopy] = useState<CopyState>('idle');

    useEffect(() => {
        let live = true;
        api.collectStatus().then(
            (s: unknown) => live && setPort(collectPort(s)),
            () => live && setPort(null),
        );
        api.itemDetail({ id: item.id }).then(
            (d: unknown) => {
                const u = (d as { url?: unknown } | null)?.url;
                if (live) setUrl(typeof u === 'string' ? u : '');
            },
            () => live && setUrl(''),
        );
        return () => {
            live = false;
        };
    }, [item.id]);

    useEffect(() => {
        if (copy === 'idle') return;
        const timer = setTimeout(() => setCopy('idle'), COPY_NOTICE_MS);
        return () => clearTimeout(timer);
    }, [copy]);

    const address = url ?? '';
    const openable = isWebAddress(address);
    const open = () => {
        if (openable) api.openUrl({ url: address }).catch(() => {});
    };
    const onCopy = async () => setCopy((await copyAddress(address)) ? 'copied' : 'failed');

    const video = address ? parseVideoLink(address) : null;
    const ready = url !== undefined && port !== undefined;

    return (
        <div className="bm-view" onPointerDown={(e) => e.stopPropagation()}>
            <div className="bm-bar">
                <span className="bm-url" title={address}>
                    {address}
                </span>
                {copy !== 'idle' && (
                    <span className={`bm-copy-note${copy === 'failed' ? ' bad' : ''}`}>
                        {t(copy === 'copied' ? 'bm.copied' : 'bm.copyFailed')}
                    </span>
                )}
                <button className="bm-copy" disabled={!address} onClick={onCopy}>
                    {t('bm.copyUrl')}
                </button>
                <button className="bm-open" disabled={!openable} onClick={open}>
                    {t('ins.openBrowser')}
                </button>
            </div>
            {ready &&
                (video ? (
                    <VideoFrame src={frameSource(video, port)} onOpen={open} />
                ) : (
                    <PageCard item={item} address={address} openable={openable} onOpen={open} />
                ))}
        </div>
    );
}

function VideoFrame({ src, onOpen }: { src: string; onOpen: () => void }) {
    const t = useT();
    const space = useRef<HTMLDivElement>(null);
    const [size, setSize] = useState({ w: 0, h: 0 });

    useLayoutEffect(() => {
        const el = space.current;
        if (!el) return;
        const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
        measure();
        if (typeof ResizeObserver === 'undefined') return;
        const ro = new ResizeObserver(measure);
        ro.observe(el);
        return () => ro.disconnect();
    }, []);

    const width = frameWidth(size.w, size.h);
    return (
        <div className="bm-video">
            <div ref={space} className="bm-space">
                <iframe
                    className="bm-frame"
                    src={src}
                    width={width}
                    height={Math.floor((width * 9) / 16)}
                    allow={FRAME_ALLOW}
                    sandbox={FRAME_SANDBOX}
                    allowFullScreen
                    referrerPolicy={FRAME_REFERRER}
                    title="video"
                />
            </div>
            <button className="bm-cant-play" onClick={onOpen}>
                {t('bm.cantPlay')}
            </button>
        </div>
    );
}

interface CardProps {
    item: ViewerItem;
    address: string;
    openable: boolean;
    onOpen: () => void;
}

function PageCard({ item, address, openable, onOpen }: CardProps) {
    const t = useT();
    const [coverFailed, setCoverFailed] = useState(false);
    const host = address ? pageHost(address) : '';
    return (
        <div className="bm-card">
            {coverFailed ? (
                <div className="bm-cover bm-cover-none" aria-hidden="true">
                    <svg width="48" height="48" viewBox="0 0 24 24">
                        <path
                            d="M12 2a10 10 0 100 20 10 10 0 000-20zM2 12h20M12 2c3 3 3 17 0 20M12 2c-3 3-3 17 0 20"
                            fill="none"
                            stroke="currentColor"
                            strokeWidth="1.2"
                        />
                    </svg>
                </div>
            ) : (
                <img
                    className="bm-cover"
                    src={api.previewUrl({ id: item.id, size: screenPictureSize(), version: item.mtimeMs })}
                    alt=""
                    onError={() => setCoverFailed(true)}
                />
            )}
            <div className="bm-title">{itemBaseName(item)}</div>
            <div className="bm-host">{host || t('bm.noUrl')}</div>
            <button className="bm-card-open" disabled={!openable} onClick={onOpen}>
                {t('ins.openBrowser')}
            </button>
        </div>
    );
}
