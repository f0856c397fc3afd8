// The main window's short messages: at most three on screen, gone after 10 s with an action or
// 4 s without. Every new toast is also handed once to the toast subscribers (the notification
// centre keeps them).
import { useCallback, useEffect, useRef, useState } from 'react';
import { translate } from '../i18n';
import { errorText } from './edits';
import { isRefusal, REFUSAL } from '../api/refusals';

export interface ToastAction {
    label: string;
    run: () => void;
}

export interface Toast {
    id: number;
    text: string;
    action?: ToastAction;
}

export const MAX_TOASTS = 3;
export const ACTION_TOAST_MS = 10000;
export const PLAIN_TOAST_MS = 4000;

type Listener = (toast: Toast) => void;
const subscribers = new Set<Listener>();

export function subscribeToasts(listener: Listener): () => void {
    subscribers.add(listener);
    return () => {
        subscribers.delete(listener);
    };
}

function publish(toast: Toast) {
    for (const l of [...subscribers]) {
        try {
            l(toast);
        } catch (err) {
            console.error('[toast]', err);
        }
    }
}

// "{action}: {err}"; a locked virtual folder gets its own sentence.
export function errorToastText(actionKey: string, err: unknown, lockedVariant = false, t = translate): string {
    const text = errorText(err);
    if (lockedVariant && isRefusal(err, REFUSAL.folderLocked)) return t('app.folderLockedFirst');
    return `${t(actionKey)}: ${text}`;
}

let nextId = 0;

export function useToasts() {
    const [toasts, setToasts] = useState<Toast[]>([]);
    const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

    const dismiss = useCallback((id: number) => {
        const timer = timers.current.get(id);
        if (timer !== undefined) clearTimeout(timer);
        timers.current.delete(id);
        setToasts((list) => list.filter((t) => t.id !== id));
    }, []);

    const show = useCallback(
        (text: string, action?: ToastAction) => {
            const toast: Toast = action ? { id: ++nextId, text, action } : { id: ++nextId, text };
            setToasts((list) => [...list.slice(-(MAX_TOASTS - 1)), toast]);
            timers.current.set(
                toast.id,
                setTimeout(() => dismiss(toast.id), action ? ACTION_TOAST_MS : PLAIN_TOAST_MS),
            );
            publish(toast);
        },
        [dismiss],
    );

    // The action's own work may show a toast: the old one goes first.
    const runAction = useCallback(
        (toast: Toast) => {
            dismiss(toast.id);
            toast.action?.run();
        },
        [dismiss],
    );

    useEffect(() => {
        const all = timers.current;
        return () => {
            for (const t of all.values()) clearTimeout(t);
            all.clear();
        };
    }, []);

    return { toasts, show, dismiss, runAction };
}

export type ToastModel = ReturnType<typeof useToasts>;
