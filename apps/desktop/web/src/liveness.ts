// Whether the application still answers the page. A transport feeds it what it sees (the event
// stream broke or came back, a request found nobody, the page asked the program to quit) and
// asks it before each request: once the program is known to have stopped, no command goes out,
// so an edit made then fails at once instead of going to an address nobody listens on. After a
// stop it keeps asking the address, less and less often, whether the program came back.
//
// A break of the stream alone is no stop (a network blip, a server busy for a moment): the
// program has stopped when the stream is down and the address refuses the connection.
import { translate } from './i18n';

export type ProgramState =
    | 'running'
    | 'stopping' // the page asked it to quit; it has not gone yet
    | 'stopped'
    | 'back' // the same address answers this page again
    | 'moved'; // a program answers on the address but no longer knows this page (a new start)

// What a probe of the address found: the program answers this page, a program answers but
// refuses this page's token, or nobody takes the connection.
export type ProbeAnswer = 'answers' | 'refused' | 'unreachable';

// The failure of a request the page did not send because the program has stopped.
export class ProgramGone extends Error {
    constructor() {
        super(translate('gone.short'));
        this.name = 'ProgramGone';
    }
}

export const CHECK_FIRST_MS = 250;
export const CHECK_MAX_MS = 4000;
export const STOPPING_MS = 200;
export const BACK_FIRST_MS = 1000;
export const BACK_MAX_MS = 15000;

type Listener = (state: ProgramState) => void;

export class ProgramWatch {
    private current: ProgramState = 'running';
    private listeners = new Set<Listener>();
    private timer: ReturnType<typeof setTimeout> | null = null;
    private checking = false;
    private restart = false;

    constructor(
        private probe: () => Promise<ProbeAnswer>,
        private streamOpen: () => boolean,
        // Called once the program has gone and again once it is back, to close and reopen the stream.
        private onStream: (open: boolean) => void = () => {},
    ) {}

    get state(): ProgramState {
        return this.current;
    }

    // True while no request may go out.
    get latched(): boolean {
        return this.current === 'stopping' || this.current === 'stopped' || this.current === 'moved';
    }

    // True when the page itself asked the program to start again, until it answers.
    get restarting(): boolean {
        return this.restart;
    }

    subscribe(listener: Listener): () => void {
        this.listeners.add(listener);
        return () => void this.listeners.delete(listener);
    }

    // The event stream broke off, or a request got no answer from anybody.
    suspect(): void {
        if (this.latched || this.checking) return;
        this.checking = true;
        void this.check(CHECK_FIRST_MS);
    }

    // The event stream is open again.
    streamBack(): void {
        if (this.current === 'back' || this.latched) return;
        this.checking = false;
        this.clearTimer();
    }

    // The page asked the program to quit and it took the request: nothing more goes out.
    quitAsked(): void {
        if (this.current === 'moved' || this.current === 'stopped') return;
        this.set('stopping');
        this.clearTimer();
        this.timer = setTimeout(() => void this.whileStopping(), STOPPING_MS);
    }

    // The page asked the program to start again: a stop that follows is that restart.
    restartAsked(): void {
        this.restart = true;
        this.notify();
    }

    // The notice of a return was read: the page goes on as it is.
    dismiss(): void {
        if (this.current === 'back') this.set('running');
    }

    private set(state: ProgramState): void {
        if (state === this.current) return;
        const was = this.current;
        this.current = state;
        if (state === 'stopped' || state === 'moved' || state === 'stopping') this.onStream(false);
        if (state === 'back' && (was === 'stopped' || was === 'stopping')) this.onStream(true);
        if (state === 'back' || state === 'moved') this.restart = false;
        this.notify();
    }

    private notify(): void {
        for (const l of [...this.listeners]) l(this.current);
    }

    private clearTimer(): void {
        if (this.timer !== null) clearTimeout(this.timer);
        this.timer = null;
    }

    private async ask(): Promise<ProbeAnswer> {
        try {
            return await this.probe();
        } catch {
            return 'unreachable';
        }
    }

    // While the stream is down: a refused connection is a stop; an answer waits for the stream.
    private async check(wait: number): Promise<void> {
        this.timer = null;
        if (!this.checking || this.latched) return;
        const answer = await this.ask();
        if (!this.checking || this.latched) return;
        if (answer !== 'answers') {
            this.checking = false;
            this.gone(answer);
            return;
        }
        if (this.streamOpen()) {
            this.checking = false;
            return;
        }
        this.timer = setTimeout(() => void this.check(Math.min(wait * 2, CHECK_MAX_MS)), wait);
    }

    private async whileStopping(): Promise<void> {
        this.timer = null;
        if (this.current !== 'stopping') return;
        const answer = await this.ask();
        if (this.current !== 'stopping') return;
        if (answer !== 'answers') return this.gone(answer);
        this.timer = setTimeout(() => void this.whileStopping(), STOPPING_MS);
    }

    private gone(answer: ProbeAnswer): void {
        this.set(answer === 'refused' ? 'moved' : 'stopped');
        if (this.current === 'stopped') this.timer = setTimeout(() => void this.awaitReturn(BACK_FIRST_MS), BACK_FIRST_MS);
    }

    private async awaitReturn(wait: number): Promise<void> {
        this.timer = null;
        if (this.current !== 'stopped') return;
        const answer = await this.ask();
        if (this.current !== 'stopped') return;
        if (answer === 'answers') return this.set('back');
        if (answer === 'refused') return this.set('moved');
        const next = Math.min(wait * 2, BACK_MAX_MS);
        this.timer = setTimeout(() => void this.awaitReturn(next), next);
    }
}
