// The audio player: one audio element on the item's file, a bar with the controls and the
// waveform picture, which doubles as the seek bar.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { api } from '../api/api';
import { useT } from '../i18n';
import { readPref, writePref, type ViewerItem } from './item';
import { PLAY_FILTER, REST_FILTER, ensureWaveFilters } from './waveFilters';
import './viewers.css';

export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2] as const;
export const LOOP_KEY = 'kesta.audio.loop';
export const VOLUME_KEY = 'kesta.audio.volume';
const WAVE_SIZE = 1024;
const RESTART_DELAY_MS = 50;

export function storedLoop(): boolean {
    return readPref(LOOP_KEY) !== 'false';
}

export function storedVolume(): number {
    const text = readPref(VOLUME_KEY);
    const v = text === null || text.trim() === '' ? NaN : Number(text);
    return Number.isFinite(v) && v >= 0 && v <= 1 ? v : 1;
}

export function nextSpeed(speed: number): number {
    const i = SPEEDS.indexOf(speed as (typeof SPEEDS)[number]);
    return SPEEDS[(i + 1) % SPEEDS.length];
}

const two = (n: number) => String(n).padStart(2, '0');

// "mm:ss", or "h:mm:ss" once the duration reaches an hour; nonsense reads as zero.
export function formatTime(seconds: number, duration: number = seconds): string {
    const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
    const long = Number.isFinite(duration) && duration >= 3600;
    if (long) return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
    return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

export type VolumeIcon = 'muted' | 'low' | 'high';

export function volumeIcon(muted: boolean, volume: number): VolumeIcon {
    if (muted || volume === 0) return 'muted';
    return volume < 0.5 ? 'low' : 'high';
}

function startPlaying(el: HTMLAudioElement) {
    try {
        void el.play()?.catch(() => {});
    } catch {
        // A refused start leaves the play button to the user.
    }
}

const ICON_PATHS: Record<VolumeIcon | 'play' | 'pause' | 'loop', string> = {
    play: 'M5 3l10 6-10 6z',
    pause: 'M5 3h3v12H5zM10 3h3v12h-3z',
    muted: 'M2 7h3l4-4v12l-4-4H2zM12 6l4 6M16 6l-4 6',
    low: 'M2 7h3l4-4v12l-4-4H2zM12 7a3 3 0 010 4',
    high: 'M2 7h3l4-4v12l-4-4H2zM12 7a3 3 0 010 4M14 4a7 7 0 010 10',
    loop: 'M4 8a4 4 0 014-4h6l-2-2M14 10a4 4 0 01-4 4H4l2 2',
};

function Icon({ name }: { name: keyof typeof ICON_PATHS }) {
    return (
        <svg className="au-icon" data-icon={name} width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
            <path
                d={ICON_PATHS[name]}
                fill={name === 'play' || name === 'pause' ? 'currentColor' : 'none'}
                stroke="currentColor"
                strokeWidth="1.5"
            />
        </svg>
    );
}

export function AudioPlayer({ item }: { item: ViewerItem }) {
    return <AudioPlayerFor key={`${item.id}:${item.mtimeMs}`} item={item} />;
}

function AudioPlayerFor({ item }: { item: ViewerItem }) {
    const t = useT();
    const audio = useRef<HTMLAudioElement>(null);
    const wave = useRef<HTMLDivElement>(null);
    const dragging = useRef(false);
    const restart = useRef<ReturnType<typeof setTimeout> | null>(null);
    const [failed, setFailed] = useState(false);
    const [playing, setPlaying] = useState(false);
    const [position, setPosition] = useState(0);
    const [duration, setDuration] = useState(0);
    const [hover, setHover] = useState<number | null>(null);
    const [volume, setVolume] = useState(storedVolume);
    const [muted, setMuted] = useState(false);
    const [speed, setSpeed] = useState(1);
    const [loop, setLoop] = useState(storedLoop);

    useEffect(ensureWaveFilters, []);

    useEffect(() => {
        let frame = 0;
        const tick = () => {
            const el = audio.current;
            if (el && !dragging.current) setPosition(el.currentTime || 0);
            frame = requestAnimationFrame(tick);
        };
        frame = requestAnimationFrame(tick);
        const el = audio.current;
        return () => {
            cancelAnimationFrame(frame);
            if (restart.current) clearTimeout(restart.current);
            try {
                el?.pause();
            } catch {
                // Nothing plays.
            }
        };
    }, []);

    useEffect(() => {
        const el = audio.current;
        if (!el) return;
        el.volume = volume;
        el.muted = muted;
    }, [volume, muted]);

    useEffect(() => {
        if (audio.current) audio.current.playbackRate = speed;
    }, [speed]);

    const onMetadata = () => {
        const el = audio.current!;
        setDuration(el.duration);
        el.playbackRate = speed;
        startPlaying(el);
    };

    const onEnded = () => {
        if (!loop) return;
        const el = audio.current!;
        el.currentTime = 0;
        setPosition(0);
        restart.current = setTimeout(() => startPlaying(el), RESTART_DELAY_MS);
    };

    const togglePlay = () => {
        const el = audio.current!;
        if (el.paused) startPlaying(el);
        else el.pause();
    };

    const changeVolume = (v: number) => {
        setVolume(v);
        setMuted(v === 0);
        writePref(VOLUME_KEY, String(v));
    };

    const toggleLoop = () => {
        setLoop(!loop);
        writePref(LOOP_KEY, String(!loop));
    };

    const fractionAt = (clientX: number): number => {
        const r = wave.current!.getBoundingClientRect();
        const f = r.width > 0 ? (clientX - r.left) / r.width : 0;
        return Math.min(1, Math.max(0, f));
    };

    const seek = (clientX: number) => {
        const el = audio.current!;
        const to = fractionAt(clientX) * duration;
        el.currentTime = to;
        setPosition(to);
    };

    const known = Number.isFinite(duration) && duration > 0;

    const onWaveDown = (e: ReactPointerEvent<HTMLDivElement>) => {
        if (e.button !== 0 || !known) return;
        dragging.current = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        seek(e.clientX);
    };
    const onWaveMove = (e: ReactPointerEvent<HTMLDivElement>) => {
        setHover(fractionAt(e.clientX));
        if (dragging.current && known) seek(e.clientX);
    };
    const onWaveUp = (e: ReactPointerEvent<HTMLDivElement>) => {
        if (!dragging.current) return;
        dragging.current = false;
        e.currentTarget.releasePointerCapture?.(e.pointerId);
    };

    const played = known ? Math.min(1, Math.max(0, position / duration)) : 0;
    const waveUrl = api.thumbUrl({ id: item.id, size: WAVE_SIZE, version: item.mtimeMs });
    const icon = volumeIcon(muted, volume);

    return (
        <div className="au-player" onPointerDown={(e) => e.stopPropagation()} onMouseDown={(e) => e.stopPropagation()}>
            <audio
                ref={audio}
                src={api.mediaUrl({ id: item.id, version: item.mtimeMs })}
                preload="metadata"
                onLoadedMetadata={onMetadata}
                onError={() => setFailed(true)}
                onEnded={onEnded}
                onPlay={() => setPlaying(true)}
                onPause={() => setPlaying(false)}
            />
            {failed && <div className="au-error">{t('audio.cannotPlay')}</div>}
            <div className="au-bar" onDoubleClick={(e) => e.stopPropagation()}>
                <button
                    className="au-play"
                    disabled={failed}
                    title={t(playing ? 'audio.pause' : 'audio.play')}
                    aria-label={t(playing ? 'audio.pause' : 'audio.play')}
                    onClick={togglePlay}
                >
                    <Icon name={playing ? 'pause' : 'play'} />
                </button>
                <button
                    className="au-mute"
                    title={t(muted ? 'audio.unmute' : 'audio.mute')}
                    aria-label={t(muted ? 'audio.unmute' : 'audio.mute')}
                    onClick={() => setMuted(!muted)}
                >
                    <Icon name={icon} />
                </button>
                <input
                    className="au-volume"
                    type="range"
                    min={0}
                    max={1}
                    step={0.01}
                    value={muted ? 0 : volume}
                    title={t('audio.volume')}
                    aria-label={t('audio.volume')}
                    onChange={(e) => changeVolume(Number(e.target.value))}
                />
                <span className="au-time">
                    {formatTime(position, duration)} / {formatTime(duration, duration)}
                </span>
                <Waveform
                    waveRef={wave}
                    waveUrl={waveUrl}
                    played={played}
                    hover={hover}
                    onDown={onWaveDown}
                    onMove={onWaveMove}
                    onUp={onWaveUp}
                    onLeave={() => setHover(null)}
                />
                <button className="au-speed" title={t('audio.speed')} onClick={() => setSpeed(nextSpeed(speed))}>
                    {`${speed}x`}
                </button>
                <button
                    className={`au-loop${loop ? ' on' : ''}`}
                    title={t('audio.loop')}
                    aria-label={t('audio.loop')}
                    aria-pressed={loop}
                    onClick={toggleLoop}
                >
                    <Icon name="loop" />
                </button>
            </div>
        </div>
    );
}

// The waveform: the part played drawn over the rest, the position and the pointer's place.
function Waveform(p: {
    waveRef: RefObject<HTMLDivElement | null>;
    waveUrl: string;
    played: number;
    hover: number | null;
    onDown(e: ReactPointerEvent<HTMLDivElement>): void;
    onMove(e: ReactPointerEvent<HTMLDivElement>): void;
    onUp(e: ReactPointerEvent<HTMLDivElement>): void;
    onLeave(): void;
}) {
    const { waveRef, waveUrl, played, hover, onDown, onMove, onUp, onLeave } = p;
    return (
    <div
        ref={waveRef}
        className="au-wave"
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={onUp}
        onPointerCancel={onUp}
        onPointerLeave={onLeave}
    >
        <img
            className="au-wave-rest"
            src={waveUrl}
            alt=""
            draggable={false}
            style={{ filter: `url(#${REST_FILTER})` }}
        />
        <img
            className="au-wave-play"
            src={waveUrl}
            alt=""
            draggable={false}
            style={{ filter: `url(#${PLAY_FILTER})`, clipPath: `inset(0 ${(1 - played) * 100}% 0 0)` }}
        />
        <div className="au-wave-pos" style={{ left: `${played * 100}%` }} />
        {hover !== null && <div className="au-wave-hover" style={{ left: `${hover * 100}%` }} />}
    </div>
    );
}
