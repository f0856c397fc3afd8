import { beforeEach, describe, expect, it, vi } from 'vitest';

// A fake audio context that writes down what would sound.
class FakeParam {
    events: [string, number, number][] = [];
    value = 0;
    setValueAtTime(v: number, t: number) {
        this.events.push(['set', v, t]);
    }
    exponentialRampToValueAtTime(v: number, t: number) {
        this.events.push(['ramp', v, t]);
    }
}

class FakeContext {
    static made = 0;
    currentTime = 2;
    state = 'suspended';
    destination = {};
    oscillators: { type: string; frequency: FakeParam; start?: number; stop?: number }[] = [];
    gains: FakeParam[] = [];
    resume = vi.fn(async () => {
        this.state = 'running';
    });
    constructor() {
        FakeContext.made++;
        contexts.push(this);
    }
    createOscillator() {
        const osc = {
            type: '',
            frequency: new FakeParam(),
            connect: () => {},
            start(t: number) {
                osc.start_ = t;
            },
            stop(t: number) {
                osc.stop_ = t;
            },
            start_: NaN,
            stop_: NaN,
        };
        this.oscillators.push(osc as never);
        return osc;
    }
    createGain() {
        const gain = new FakeParam();
        this.gains.push(gain);
        return { gain, connect: () => {} };
    }
}
let contexts: FakeContext[] = [];

async function freshSounds() {
    vi.resetModules();
    return import('./sounds');
}

beforeEach(() => {
    contexts = [];
    FakeContext.made = 0;
    vi.stubGlobal('AudioContext', FakeContext);
});

describe('playSound', () => {
    it('schedules overlapping tones on one resumed context', async () => {
        const { playSound } = await freshSounds();
        playSound('deleteFolder');
        const ctx = contexts[0];
        expect(ctx.resume).toHaveBeenCalled();
        const oscs = ctx.oscillators as unknown as { type: string; frequency: FakeParam; start_: number; stop_: number }[];
        expect(oscs.map((o) => [o.type, o.frequency.value])).toEqual([
            ['sine', 440],
            ['sine', 330],
            ['sine', 220],
        ]);
        const starts = oscs.map((o) => o.start_);
        [2.01, 2.01 + 0.066, 2.01 + 0.132].forEach((t, i) => expect(starts[i]).toBeCloseTo(t, 9));
        oscs.forEach((o) => expect(o.stop_).toBeCloseTo(o.start_ + 0.11 + 0.02, 9));
        const [t0] = [starts[0]];
        const g = ctx.gains[0].events;
        expect(g.map(([k, v]) => [k, v])).toEqual([
            ['set', 0.0001],
            ['ramp', 0.18],
            ['ramp', 0.0001],
        ]);
        expect(g[1][2]).toBeCloseTo(t0 + 0.012, 9);
        expect(g[2][2]).toBeCloseTo(t0 + 0.11, 9);

        playSound('screenshot');
        expect(FakeContext.made).toBe(1);
        const shot = ctx.oscillators.slice(3) as unknown as { type: string; frequency: FakeParam }[];
        expect(shot.map((o) => [o.type, o.frequency.value])).toEqual([
            ['square', 1600],
            ['square', 900],
        ]);
        expect(ctx.gains[3].events[1][1]).toBe(0.06);
    });

    it('stays silent when its preference is off, and swallows failures', async () => {
        const { playSound } = await freshSounds();
        const prefs = { soundDeleteItem: false, soundDeleteFolder: true, soundExtension: true, soundScreenshot: true };
        playSound('deleteItem', prefs);
        expect(contexts).toHaveLength(0);
        playSound('extension', prefs);
        expect(contexts[0].oscillators.map((o) => o.type)).toEqual(['triangle', 'triangle']);

        vi.stubGlobal(
            'AudioContext',
            class {
                constructor() {
                    throw new Error('no audio sink');
                }
            },
        );
        const again = await freshSounds();
        expect(() => again.playSound('deleteItem')).not.toThrow();
    });
});
