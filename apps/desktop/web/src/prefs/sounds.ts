// The interface's sound effects: short runs of overlapping tones made by the web view's audio
// synthesis. Sound is a courtesy; every failure is silent.
import type { Preferences } from './preferences';

export type SoundName = 'deleteItem' | 'deleteFolder' | 'extension' | 'screenshot';

type SoundPreferences = Pick<Preferences, 'soundDeleteItem' | 'soundDeleteFolder' | 'soundExtension' | 'soundScreenshot'>;

interface Sound {
    tones: readonly number[];
    length: number;
    wave: OscillatorType;
    peak: number;
    preference: keyof SoundPreferences;
}

export const SOUNDS: Readonly<Record<SoundName, Sound>> = {
    deleteItem: { tones: [520, 330], length: 0.11, wave: 'sine', peak: 0.18, preference: 'soundDeleteItem' },
    deleteFolder: { tones: [440, 330, 220], length: 0.11, wave: 'sine', peak: 0.18, preference: 'soundDeleteFolder' },
    extension: { tones: [880, 1320], length: 0.14, wave: 'triangle', peak: 0.12, preference: 'soundExtension' },
    screenshot: { tones: [1600, 900], length: 0.06, wave: 'square', peak: 0.06, preference: 'soundScreenshot' },
};

const FLOOR = 0.0001;
const ATTACK = 0.012;

let context: AudioContext | null = null;

function audioContext(): AudioContext {
    if (!context) {
        const w = window as Window & { webkitAudioContext?: typeof AudioContext };
        const Ctor = window.AudioContext ?? w.webkitAudioContext;
        context = new Ctor();
    }
    return context;
}

// Plays the sound; with the preferences given, only when its preference is on.
export function playSound(name: SoundName, settings?: SoundPreferences): void {
    const sound = SOUNDS[name];
    if (settings && settings[sound.preference] === false) return;
    try {
        const ctx = audioContext();
        if (ctx.state === 'suspended') ctx.resume().catch(() => {});
        const start = ctx.currentTime + 0.01;
        sound.tones.forEach((hz, i) => {
            const t0 = start + i * 0.6 * sound.length;
            const t1 = t0 + sound.length;
            const osc = ctx.createOscillator();
            const gain = ctx.createGain();
            osc.type = sound.wave;
            osc.frequency.value = hz;
            gain.gain.setValueAtTime(FLOOR, t0);
            gain.gain.exponentialRampToValueAtTime(sound.peak, t0 + ATTACK);
            gain.gain.exponentialRampToValueAtTime(FLOOR, t1);
            osc.connect(gain);
            gain.connect(ctx.destination);
            osc.start(t0);
            osc.stop(t1 + 0.02);
        });
    } catch {
        // No sound.
    }
}
