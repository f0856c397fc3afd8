// One command's binding in the preferences: a recorder that takes the next key press, with the
// conflict and fixed-key messages, and a reset to the defaults.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import {
    bindingOfEvent,
    bindingsOf,
    commandById,
    currentOverrides,
    displayBinding,
    isModifierOnly,
    resetBinding,
    saveOverrides,
    setBinding,
    useOverrides,
} from './registry';
import './shortcuts.css';

type Message = { kind: 'conflict'; binding: string; other: string } | { kind: 'reserved'; binding: string } | null;

const noModifiers = (e: KeyboardEvent) => !e.metaKey && !e.ctrlKey && !e.altKey && !e.shiftKey;

export function ShortcutField({ id }: { id: string }) {
    const t = useT();
    const overrides = useOverrides();
    const [recording, setRecording] = useState(false);
    const [message, setMessage] = useState<Message>(null);
    const button = useRef<HTMLButtonElement>(null);

    useEffect(() => {
        if (!recording) return;
        const onKey = (e: KeyboardEvent) => {
            // Nothing else in the window sees a key while a shortcut is being recorded.
            e.preventDefault();
            e.stopImmediatePropagation();
            if (e.key === 'Escape' && noModifiers(e)) return setRecording(false);
            if (e.key === 'Backspace' && noModifiers(e)) {
                const r = setBinding(currentOverrides(), id, null);
                if (r.ok) saveOverrides(r.overrides);
                return setRecording(false);
            }
            if (isModifierOnly(e)) return;
            setRecording(false);
            const binding = bindingOfEvent(e);
            if (binding === null) return;
            const r = setBinding(currentOverrides(), id, binding);
            if (r.ok) {
                saveOverrides(r.overrides);
                setMessage(null);
            } else if (r.conflict === 'reserved') setMessage({ kind: 'reserved', binding });
            else setMessage({ kind: 'conflict', binding, other: r.conflict });
        };
        const onPress = (e: MouseEvent) => {
            if (button.current?.contains(e.target as Node)) return;
            setRecording(false);
        };
        window.addEventListener('keydown', onKey, true);
        window.addEventListener('mousedown', onPress, true);
        return () => {
            window.removeEventListener('keydown', onKey, true);
            window.removeEventListener('mousedown', onPress, true);
        };
    }, [recording, id]);

    const bindings = bindingsOf(id, overrides);
    const shown = recording
        ? t('sc.pressKeys')
        : bindings.length > 0
          ? bindings.map((b) => displayBinding(b)).join('  ·  ')
          : t('sc.record');

    const swap = (binding: string) => {
        const r = setBinding(currentOverrides(), id, binding, true);
        if (r.ok) saveOverrides(r.overrides);
        setMessage(null);
    };

    return (
        <div className="sc-row">
            <div className="sc-controls">
                <button
                    ref={button}
                    type="button"
                    className={`sc-field${recording ? ' recording' : ''}${bindings.length === 0 && !recording ? ' empty' : ''}`}
                    onClick={() => {
                        setMessage(null);
                        setRecording((r) => !r);
                    }}
                >
                    {shown}
                </button>
                <button
                    type="button"
                    className="ic-btn sc-reset"
                    title={t('sc.resetRow')}
                    aria-label={t('sc.resetRow')}
                    disabled={!Object.prototype.hasOwnProperty.call(overrides, id)}
                    onClick={() => saveOverrides(resetBinding(currentOverrides(), id))}
                >
                    ↺
                </button>
            </div>
            {message?.kind === 'conflict' && (
                <div className="sc-msg" role="alert">
                    <span>
                        {t('sc.conflict', {
                            key: displayBinding(message.binding),
                            name: t(commandById(message.other)?.label ?? message.other),
                        })}
                    </span>
                    <button type="button" className="btn" onClick={() => swap(message.binding)}>
                        {t('sc.swap')}
                    </button>
                    <button type="button" className="btn" onClick={() => setMessage(null)}>
                        {t('common.cancel')}
                    </button>
                </div>
            )}
            {message?.kind === 'reserved' && (
                <div className="sc-msg" role="alert">
                    <span>{t('sc.reserved', { key: displayBinding(message.binding) })}</span>
                    <button type="button" className="btn" onClick={() => setMessage(null)}>
                        {t('common.ok')}
                    </button>
                </div>
            )}
        </div>
    );
}

export function ResetAllShortcuts() {
    const t = useT();
    const overrides = useOverrides();
    return (
        <button
            type="button"
            className="btn"
            disabled={Object.keys(overrides).length === 0}
            onClick={() => saveOverrides({})}
        >
            {t('sc.resetAll')}
        </button>
    );
}
