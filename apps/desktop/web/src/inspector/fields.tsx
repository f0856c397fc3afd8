// The inspector's text fields. Each takes its stored value again whenever that value (or the item)
// changes, and sends only when it is left.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useT } from '../i18n';
import { linkTarget, shownTitle, titleToSend, type TitleSource } from './format';

// The field's text, taken again from `value` whenever that changes. Done while rendering, so a
// change typed right after the field appeared is never overwritten by a late effect.
function useTaken(value: string, onTake?: () => void): [string, (text: string) => void] {
    const [state, setState] = useState({ value, text: value });
    if (state.value !== value) {
        onTake?.();
        const next = { value, text: value };
        setState(next);
        return [next.text, (text) => setState({ value, text })];
    }
    return [state.text, (text) => setState({ value, text })];
}

export const NOTE_MIN_H = 32;
export const NOTE_MAX_H = 160;

export function TitleField({
    item,
    renameSignal,
    takeSignal,
    onTitle,
}: {
    item: TitleSource & { path?: string };
    renameSignal: number;
    // Without it the field acts on signals raised while it is mounted.
    takeSignal?: (n: number) => boolean;
    onTitle: (title: string | null) => void;
}) {
    const shown = shownTitle(item);
    const [text, setText] = useTaken(shown);
    const ref = useRef<HTMLInputElement>(null);
    const restore = useRef(false);
    const signal = useRef(renameSignal);
    const take = useRef(takeSignal);
    take.current = takeSignal;
    useEffect(() => {
        const taken = take.current ? take.current(renameSignal) : signal.current !== renameSignal;
        signal.current = renameSignal;
        if (!taken) return;
        ref.current?.focus();
        ref.current?.select();
    }, [renameSignal]);
    const leave = () => {
        if (restore.current) {
            restore.current = false;
            setText(shown);
            return;
        }
        const send = titleToSend(text, item);
        if (send !== undefined) onTitle(send);
    };
    const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
        if (e.key === 'Enter') e.currentTarget.blur();
        else if (e.key === 'Escape') {
            restore.current = true;
            e.currentTarget.blur();
        }
    };
    return (
        <input
            ref={ref}
            className="ins-title"
            value={text}
            title={item.path}
            spellCheck={false}
            onChange={(e) => setText(e.target.value)}
            onBlur={leave}
            onKeyDown={onKey}
        />
    );
}

// `value` is what the field shows when it takes its value. `always` is the several-item form:
// leaving sends whenever the user edited the field since it took its value, even to the same text.
export function NoteField({
    value,
    always,
    onNote,
}: {
    value: string;
    always?: boolean;
    onNote: (note: string) => void;
}) {
    const t = useT();
    const edited = useRef(false);
    const [text, setText] = useTaken(value, () => (edited.current = false));
    const ref = useRef<HTMLTextAreaElement>(null);
    useLayoutEffect(() => {
        const el = ref.current;
        if (!el) return;
        el.style.height = 'auto';
        el.style.height = `${Math.max(NOTE_MIN_H, Math.min(NOTE_MAX_H, el.scrollHeight))}px`;
    }, [text]);
    const leave = () => {
        if (always ? edited.current : text !== value) onNote(text);
        edited.current = false;
    };
    return (
        <textarea
            ref={ref}
            className="ins-note"
            value={text}
            placeholder={t('ins.notes')}
            onChange={(e) => {
                edited.current = true;
                setText(e.target.value);
            }}
            onBlur={leave}
            onKeyDown={(e) => {
                if (e.key === 'Escape') e.currentTarget.blur();
            }}
        />
    );
}

export function LinkField({
    value,
    always,
    onUrl,
    onOpenUrl,
}: {
    value: string;
    always?: boolean;
    onUrl: (url: string) => void;
    onOpenUrl: (url: string) => void;
}) {
    const t = useT();
    const edited = useRef(false);
    const [text, setText] = useTaken(value, () => (edited.current = false));
    const leave = () => {
        const trimmed = text.trim();
        if (always ? edited.current : trimmed !== value) onUrl(trimmed);
        edited.current = false;
    };
    const blank = text.trim() === '';
    return (
        <div className="ins-link">
            <input
                className="ins-url"
                value={text}
                placeholder="https://"
                spellCheck={false}
                onChange={(e) => {
                    edited.current = true;
                    setText(e.target.value);
                }}
                onBlur={leave}
                onKeyDown={(e) => {
                    if (e.key === 'Enter') e.currentTarget.blur();
                }}
            />
            <button
                type="button"
                className="ins-open-url"
                title={t('ins.openBrowser')}
                aria-label={t('ins.openBrowser')}
                disabled={blank}
                onClick={() => onOpenUrl(linkTarget(text))}
            >
                ↗
            </button>
        </div>
    );
}
