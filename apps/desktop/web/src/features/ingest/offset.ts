// The camera clock: the time a user reads off a real clock for the first shot, turned into the
// offset the copy adds to every shot time, kept within half a day either way (a camera a few
// minutes behind at midnight is 40 s behind, not 23 h 59 min ahead).
import type { Translate } from './format';

export const DAY_S = 86_400;
export const HALF_DAY_S = 43_200;

const two = (n: number) => String(n).padStart(2, '0');

// "H:MM", "HH:MM" or "HH:MM:SS" as seconds of the day; anything else is null.
export function parseTimeOfDay(text: string): number | null {
    const m = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(text.trim());
    if (!m) return null;
    const [h, min, s] = [Number(m[1]), Number(m[2]), m[3] === undefined ? 0 : Number(m[3])];
    if (h > 23 || min > 59 || s > 59) return null;
    return h * 3600 + min * 60 + s;
}

export function secondsOfDay(ms: number): number {
    const d = new Date(ms);
    return d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds();
}

// "08:05:09" in local time.
export function timeOfDay(ms: number): string {
    const d = new Date(ms);
    return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// The entered time of day minus the first shot's, brought into −12 h … +12 h once.
export function offsetFor(enteredS: number, firstMs: number): number {
    let off = enteredS - secondsOfDay(firstMs);
    if (off > HALF_DAY_S) off -= DAY_S;
    else if (off < -HALF_DAY_S) off += DAY_S;
    return off;
}

// The first shot moved by the offset, as the time field shows it.
export function shiftedTime(firstMs: number, offsetS: number): string {
    return timeOfDay(firstMs + offsetS * 1000);
}

// "1 h 2 min 5 s" from the parts that are not zero.
export function offsetText(offsetS: number, t: Translate): string {
    const abs = Math.abs(Math.round(offsetS));
    const h = Math.floor(abs / 3600);
    const m = Math.floor((abs % 3600) / 60);
    const s = abs % 60;
    const parts: string[] = [];
    if (h) parts.push(t('ig.offH', { n: h }));
    if (m) parts.push(t('ig.offM', { n: m }));
    if (s) parts.push(t('ig.offS', { n: s }));
    return parts.join(' ');
}

// The hint under the time field.
export function offsetHint(offsetS: number, camera: string | undefined, t: Translate): string {
    if (offsetS === 0) return t('ig.noOffset');
    const head = t(offsetS > 0 ? 'ig.offAhead' : 'ig.offBehind', { off: offsetText(offsetS, t) });
    return camera ? `${head} · ${t('ig.offsetRemember', { camera })}` : head;
}
