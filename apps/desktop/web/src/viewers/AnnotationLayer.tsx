// The annotation layer over a picture: rectangles with a note each (item comments with a
// region). It is always mounted so the viewer's badge knows the comment count; it draws and
// takes presses only in annotate mode.
import {
    useCallback,
    useEffect,
    useRef,
    useState,
    type CSSProperties,
    type Dispatch,
    type KeyboardEvent as ReactKeyboardEvent,
    type PointerEvent as ReactPointerEvent,
    type RefObject,
    type SetStateAction,
} from 'react';
import { api } from '../api/api';
import { useT } from '../i18n';
import { errorText, overPicture, within, type HintFormatter } from './item';
import './viewers.css';

export type Rect = [number, number, number, number];

export interface AnnoComment {
    id: number;
    text: string;
    rect: Rect | null;
}

// Screen pixels: the smallest rectangle, and the travel that turns a press into a drag.
export const MIN_SIDE_PX = 6;
export const DRAG_START_PX = 2;

interface Editor {
    id: number | null;
    rect: Rect;
    text: string;
}

interface Drag {
    kind: 'new' | 'move' | 'resize';
    id: number | null;
    // The text saved with the moved rectangle.
    text: string;
    x0: number;
    y0: number;
    orig: Rect;
    rect: Rect;
    moved: boolean;
}

function isRect(v: unknown): v is Rect {
    return Array.isArray(v) && v.length === 4 && v.every((n) => typeof n === 'number' && Number.isFinite(n));
}

export function parseComments(answer: unknown): AnnoComment[] {
    if (!Array.isArray(answer)) return [];
    return answer
        .filter((c) => c && typeof c === 'object' && typeof c.id === 'number')
        .map((c) => ({
            id: c.id,
            text: typeof c.text === 'string' ? c.text : '',
            rect: isRect(c.rect) ? c.rect : null,
        }));
}


interface Props {
    itemId: number;
    // The picture's size on screen and its offset from the stage centre.
    width: number;
    height: number;
    offsetX: number;
    offsetY: number;
    active: boolean;
    onCount: (count: number) => void;
    onError: (text: string) => void;
    hint: HintFormatter;
}

export function AnnotationLayer(props: Props) {
    const { itemId, width, height, offsetX, offsetY, active, hint } = props;
    const t = useT();
    const layer = useRef<HTMLDivElement>(null);
    const latest = useRef(props);
    latest.current = props;
    const { comments, setComments, commentsRef, reload } = useComments(itemId, latest);
    const [editor, editorRef, setEditor] = useMirrored<Editor | null>(null);
    const [drag, dragRef, setDrag] = useMirrored<Drag | null>(null);
    const [hover, setHover] = useState<number | null>(null);

    useEffect(() => {
        setEditor(null);
        setDrag(null);
        void reload();
    }, [reload, setEditor, setDrag]);

    useEffect(() => {
        if (active) return;
        setEditor(null);
        setDrag(null);
        setHover(null);
    }, [active, setEditor, setDrag]);

    // Every change ends with a fresh list, so the screen shows what was stored.
    const run = async (op: () => Promise<unknown>) => {
        try {
            await op();
        } catch (err) {
            latest.current.onError(errorText(err));
        }
        await reload();
    };

    // Closes the editor; answers the text the comment keeps ('' when it goes or never came).
    const commit = (ed: Editor): string => {
        setEditor(null);
        const text = ed.text.trim();
        if (ed.id === null) {
            if (text) void run(() => api.addComment({ itemId, text, rect: ed.rect }));
            return '';
        }
        const id = ed.id;
        const existing = commentsRef.current.find((c) => c.id === id);
        if (existing && text === existing.text.trim()) return existing.text;
        if (text) void run(() => api.updateComment({ id, text, rect: ed.rect }));
        else void run(() => api.deleteComment({ id }));
        return text;
    };

    const point = (e: { clientX: number; clientY: number }) => {
        const box = layer.current!.getBoundingClientRect();
        return { x: e.clientX - box.left, y: e.clientY - box.top };
    };

    const track = (e: PointerEvent) => {
        const d = dragRef.current;
        if (!d) return;
        const { x, y } = point(e);
        if (!d.moved && Math.abs(x - d.x0) <= DRAG_START_PX && Math.abs(y - d.y0) <= DRAG_START_PX) return;
        const { width: W, height: H } = latest.current;
        setDrag({ ...d, rect: draggedRect(d, x, y, W, H), moved: true });
    };

    const finish = (e: PointerEvent) => {
        track(e);
        const d = dragRef.current;
        setDrag(null);
        if (!d) return;
        const { width: W, height: H } = latest.current;
        if (d.kind === 'new') {
            if (d.moved && d.rect[2] * W >= MIN_SIDE_PX && d.rect[3] * H >= MIN_SIDE_PX)
                setEditor({ id: null, rect: d.rect, text: '' });
            return;
        }
        const id = d.id!;
        if (d.moved) {
            setComments((cs) => cs.map((c) => (c.id === id ? { ...c, rect: d.rect } : c)));
            void run(() => api.updateComment({ id, text: d.text, rect: d.rect }));
            return;
        }
        const c = commentsRef.current.find((x) => x.id === id);
        if (c?.rect) setEditor({ id, rect: c.rect, text: c.text });
    };

    const handlers = useRef({ track, finish });
    handlers.current = { track, finish };
    const dragging = drag !== null;
    useEffect(() => {
        if (!dragging) return;
        const move = (e: PointerEvent) => handlers.current.track(e);
        const up = (e: PointerEvent) => handlers.current.finish(e);
        const cancel = () => setDrag(null);
        window.addEventListener('pointermove', move);
        window.addEventListener('pointerup', up);
        window.addEventListener('pointercancel', cancel);
        return () => {
            window.removeEventListener('pointermove', move);
            window.removeEventListener('pointerup', up);
            window.removeEventListener('pointercancel', cancel);
        };
    }, [dragging, setDrag]);

    const onDown = (e: ReactPointerEvent<HTMLDivElement>) => {
        if (e.button !== 0) return;
        const target = e.target as HTMLElement;
        if (target.closest('.an-editor')) return;
        // The viewer would pan the picture.
        e.stopPropagation();
        e.preventDefault();
        const rectEl = target.closest('[data-anno-id]');
        const id = rectEl ? Number(rectEl.getAttribute('data-anno-id')) : null;
        const comment = id === null ? undefined : commentsRef.current.find((c) => c.id === id);
        const open = editorRef.current;
        let text = comment?.text ?? '';
        if (open) {
            const kept = commit(open);
            if (!comment) return;
            if (open.id === id) {
                if (kept === '') return;
                text = kept;
            }
        }
        const { x, y } = point(e);
        if (comment?.rect) {
            const kind = target.closest('[data-anno-handle]') ? 'resize' : 'move';
            setDrag({ kind, id: comment.id, text, x0: x, y0: y, orig: comment.rect, rect: comment.rect, moved: false });
        } else {
            const f: Rect = [within(x / width, 0, 1), within(y / height, 0, 1), 0, 0];
            setDrag({ kind: 'new', id: null, text: '', x0: x, y0: y, orig: f, rect: f, moved: false });
        }
    };

    const onEditorKey = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
        if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing && e.keyCode !== 229) {
            e.preventDefault();
            if (editorRef.current) commit(editorRef.current);
        } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            setEditor(null);
        }
    };

    const remove = (id: number) => {
        setEditor(null);
        void run(() => api.deleteComment({ id }));
    };

    if (!active) return null;

    const box = (r: Rect) => ({ left: r[0] * width, top: r[1] * height, width: r[2] * width, height: r[3] * height });

    return (
        <div
            ref={layer}
            className="an-layer"
            style={overPicture(width, height, offsetX, offsetY)}
            onPointerDown={onDown}
        >
            {comments.map((c) => {
                if (!c.rect) return null;
                const r = drag?.id === c.id && drag.moved ? drag.rect : editor?.id === c.id ? editor.rect : c.rect;
                const bubble = hover === c.id && !drag && editor?.id !== c.id && c.text;
                return <NoteRect key={c.id} comment={c} style={box(r)} editing={editor?.id === c.id} bubble={!!bubble} setHover={setHover} />;
            })}
            {drag?.kind === 'new' && drag.moved && <div className="an-rect an-draft" style={box(drag.rect)} />}
            {editor && editor.id === null && <div className="an-rect an-draft" style={box(editor.rect)} />}
            {editor && (
                <NoteEditor
                    t={t}
                    hint={hint}
                    editor={editor}
                    width={width}
                    height={height}
                    setText={(text) => setEditor({ ...editor, text })}
                    onKeyDown={onEditorKey}
                    remove={() => remove(editor.id!)}
                    save={() => commit(editor)}
                />
            )}
        </div>
    );
}

// The rectangle a drag gives, as fractions of the picture: a new one from the press to the pointer,
// a moved one kept inside the picture, a resized one no smaller than MIN_SIDE_PX.
function draggedRect(d: Drag, x: number, y: number, W: number, H: number): Rect {
    const dx = x - d.x0;
    const dy = y - d.y0;
    if (d.kind === 'new') {
        const x1 = within(d.x0, 0, W);
        const y1 = within(d.y0, 0, H);
        const x2 = within(x, 0, W);
        const y2 = within(y, 0, H);
        return [Math.min(x1, x2) / W, Math.min(y1, y2) / H, Math.abs(x2 - x1) / W, Math.abs(y2 - y1) / H];
    }
    if (d.kind === 'move') {
        const w = d.orig[2] * W;
        const h = d.orig[3] * H;
        const left = within(d.orig[0] * W + dx, 0, W - w);
        const top = within(d.orig[1] * H + dy, 0, H - h);
        return [left / W, top / H, d.orig[2], d.orig[3]];
    }
    const left = d.orig[0] * W;
    const top = d.orig[1] * H;
    const w = within(d.orig[2] * W + dx, MIN_SIDE_PX, W - left);
    const h = within(d.orig[3] * H + dy, MIN_SIDE_PX, H - top);
    return [d.orig[0], d.orig[1], w / W, h / H];
}

// The note's editor under its rectangle.
function NoteEditor(p: {
    t: ReturnType<typeof useT>;
    hint: HintFormatter;
    editor: Editor;
    width: number;
    height: number;
    setText(text: string): void;
    onKeyDown(e: ReactKeyboardEvent<HTMLTextAreaElement>): void;
    remove(): void;
    save(): void;
}) {
    const { t, hint, editor, width, height, setText, onKeyDown: onEditorKey, remove, save } = p;
    return (
        <div
            className="an-editor"
            style={{
                left: (editor.rect[0] + editor.rect[2] / 2) * width,
                top: (editor.rect[1] + editor.rect[3]) * height + 6,
            }}
            onPointerDown={(e) => e.stopPropagation()}
            onDoubleClick={(e) => e.stopPropagation()}
        >
            <textarea
                rows={3}
                autoFocus
                placeholder={t('viewer.annoPlaceholder')}
                value={editor.text}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={onEditorKey}
            />
            <div className="an-editor-row">
                {editor.id !== null && (
                    <button className="an-delete" onClick={remove}>
                        {t('viewer.annoDelete')}
                    </button>
                )}
                <span className="an-keys">{hint(t('viewer.annoKeys'))}</span>
                <button className="an-save" onClick={save}>
                    {t('viewer.annoSave')}
                </button>
            </div>
        </div>
    );
}

// The item's comments, read again after every change; an answer that a newer read overtook is
// dropped. The viewer's badge hears the count.
function useComments(itemId: number, latest: RefObject<Props>) {
    const [comments, setComments] = useState<AnnoComment[]>([]);
    const commentsRef = useRef<AnnoComment[]>([]);
    commentsRef.current = comments;
    const loadSeq = useRef(0);
    const reload = useCallback(async () => {
        const seq = ++loadSeq.current;
        let list: AnnoComment[];
        try {
            list = parseComments(await api.listComments({ itemId }));
        } catch {
            list = [];
        }
        if (seq !== loadSeq.current) return;
        setComments(list);
        latest.current.onCount(list.length);
    }, [itemId, latest]);
    return { comments, setComments, commentsRef, reload };
}

// A state with a ref that always holds its latest value, for the window's pointer handlers; its
// setter stays the same across renders.
function useMirrored<T>(initial: T) {
    const [value, setValue] = useState<T>(initial);
    const ref = useRef<T>(initial);
    const set = useCallback((v: T) => {
        ref.current = v;
        setValue(v);
    }, []);
    return [value, ref, set] as const;
}

// A note's rectangle with its resize handle, and its text while the pointer is over it.
function NoteRect(p: {
    comment: AnnoComment;
    style: CSSProperties;
    editing: boolean;
    bubble: boolean;
    setHover: Dispatch<SetStateAction<number | null>>;
}) {
    const c = p.comment;
    return (
        <div
            data-anno-id={c.id}
            className={`an-rect${p.editing ? ' editing' : ''}`}
            style={p.style}
            onPointerEnter={() => p.setHover(c.id)}
            onPointerLeave={() => p.setHover((h) => (h === c.id ? null : h))}
        >
            <div className="an-handle" data-anno-handle="" />
            {p.bubble && <div className="an-bubble">{c.text}</div>}
        </div>
    );
}
