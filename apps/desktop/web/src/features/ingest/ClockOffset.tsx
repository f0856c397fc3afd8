// The camera clock: the first shot's time as the camera wrote it, and the real time the user
// enters for it.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import { offsetFor, offsetHint, parseTimeOfDay, shiftedTime, timeOfDay } from './offset';

interface Props {
    firstMs: number | null;
    camera: string | undefined;
    offsetS: number;
    onOffset: (s: number) => void;
    onReset: () => void;
}

export function ClockOffset({ firstMs, camera, offsetS, onOffset, onReset }: Props) {
    const t = useT();
    const shown = typeof firstMs === 'number' ? shiftedTime(firstMs, offsetS) : '';
    const [text, setText] = useState(shown);
    const field = useRef<HTMLInputElement>(null);
    // While the user types, the field keeps their text; it shows the moved time again on leaving.
    useEffect(() => {
        if (document.activeElement !== field.current) setText(shown);
    }, [shown]);
    if (typeof firstMs !== 'number')
        return (
            <div className="ig-row">
                <span className="ig-label">{t('ig.camClock')}</span>
                <span>—</span>
            </div>
        );
    const enter = (value: string) => {
        setText(value);
        const s = parseTimeOfDay(value);
        if (s !== null) onOffset(offsetFor(s, firstMs));
    };
    return (
        <div className="ig-section">
            <div className="ig-row">
                <span className="ig-label">{t('ig.camClock')}</span>
                <span>{t('ig.firstShot', { time: timeOfDay(firstMs) })}</span>
                <label className="ig-row">
                    {t('ig.realTime')}
                    <input
                        className="ig-input ig-time"
                        ref={field}
                        type="text"
                        inputMode="numeric"
                        placeholder="HH:MM:SS"
                        value={text}
                        aria-label={t('ig.realTime')}
                        onChange={(e) => enter(e.target.value)}
                        onBlur={() => setText(shown)}
                    />
                </label>
                {offsetS !== 0 ? (
                    <button className="btn" onClick={onReset}>
                        {t('ig.resetOffset')}
                    </button>
                ) : null}
            </div>
            <div className="ig-hint">{offsetHint(offsetS, camera, t)}</div>
        </div>
    );
}
