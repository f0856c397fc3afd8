// Drags that start inside the page reach it as the window's native drag events when the shell
// swallows them; this turns those back into the page's own drag events. A trusted "dragover"
// or "drop" proves the page gets them itself, and the relay stands down for that drag.
export const RELAY_CLEAR_MS = 1500;

interface Recorded {
    data: [string, string][];
    effect: DataTransfer['effectAllowed'];
}

export type NativeDragType = 'enter' | 'over' | 'drop' | 'leave';

function transferOf(rec: Recorded): DataTransfer {
    let dt: DataTransfer;
    if (typeof DataTransfer === 'function') {
        dt = new DataTransfer();
    } else {
        // Environments without a constructible DataTransfer get a small stand-in.
        const store = new Map<string, string>();
        dt = {
            dropEffect: 'none',
            effectAllowed: 'all',
            get types() {
                return [...store.keys()];
            },
            getData: (type: string) => store.get(type) ?? '',
            setData: (type: string, value: string) => void store.set(type, value),
            clearData: (type?: string) => (type === undefined ? store.clear() : void store.delete(type)),
        } as unknown as DataTransfer;
    }
    for (const [type, value] of rec.data) dt.setData(type, value);
    try {
        dt.effectAllowed = rec.effect;
    } catch {
        // Some engines refuse the effect outside a real drag; the data still goes.
    }
    return dt;
}

function dragEvent(type: string, x: number, y: number, dt: DataTransfer): Event {
    const init = { bubbles: true, cancelable: true, clientX: x, clientY: y };
    if (typeof DragEvent === 'function') return new DragEvent(type, { ...init, dataTransfer: dt });
    const e = new MouseEvent(type, init);
    Object.defineProperty(e, 'dataTransfer', { value: dt });
    return e;
}

export class DragRelay {
    private record: Recorded | null = null;
    private on = false;
    private last: Element | null = null;
    private accepted = false;
    private clearTimer: ReturnType<typeof setTimeout> | null = null;

    constructor(private doc: Document = document) {}

    // A drag that started in the page is known (the native file-drag handling then stands aside).
    active(): boolean {
        return this.record !== null;
    }

    install(win: Window = window): () => void {
        const onStart = (e: DragEvent) => this.started(e);
        const onTrusted = (e: DragEvent) => {
            if (e.isTrusted) this.on = false;
        };
        const onEnd = () => this.ended();
        win.addEventListener('dragstart', onStart, true);
        win.addEventListener('dragover', onTrusted, true);
        win.addEventListener('drop', onTrusted, true);
        win.addEventListener('dragend', onEnd, true);
        return () => {
            win.removeEventListener('dragstart', onStart, true);
            win.removeEventListener('dragover', onTrusted, true);
            win.removeEventListener('drop', onTrusted, true);
            win.removeEventListener('dragend', onEnd, true);
            this.stopTimer();
            this.record = null;
        };
    }

    private stopTimer() {
        if (this.clearTimer !== null) clearTimeout(this.clearTimer);
        this.clearTimer = null;
    }

    private started(e: DragEvent) {
        const dt = e.dataTransfer;
        this.stopTimer();
        const data: [string, string][] = [];
        if (dt) for (const type of Array.from(dt.types)) if (type !== 'Files') data.push([type, dt.getData(type)]);
        this.record = { data, effect: dt?.effectAllowed ?? 'all' };
        this.on = true;
        this.last = null;
        this.accepted = false;
    }

    private ended() {
        this.stopTimer();
        this.clearTimer = setTimeout(() => {
            this.clearTimer = null;
            this.record = null;
            this.last = null;
        }, RELAY_CLEAR_MS);
    }

    private fire(target: Element, type: string, x: number, y: number): boolean {
        return target.dispatchEvent(dragEvent(type, x, y, transferOf(this.record!)));
    }

    // One native drag event of the window, at page coordinates.
    native(type: NativeDragType, x: number, y: number): void {
        if (!this.record || !this.on) return;
        if (type === 'enter' || type === 'over') {
            const el = this.doc.elementFromPoint(x, y);
            if (el !== this.last) {
                if (this.last) this.fire(this.last, 'dragleave', x, y);
                if (el) this.fire(el, 'dragenter', x, y);
                this.last = el;
            }
            this.accepted = el ? !this.fire(el, 'dragover', x, y) : false;
            return;
        }
        if (type === 'drop') {
            if (this.last) this.fire(this.last, this.accepted ? 'drop' : 'dragleave', x, y);
            this.on = false;
            this.last = null;
            return;
        }
        if (this.last) this.fire(this.last, 'dragleave', x, y);
        this.last = null;
    }
}
