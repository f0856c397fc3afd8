// The lock screen: title, hint, one password field that keeps the focus, and the wrong mark.
import { useEffect, useRef, useState, type FormEvent, type MouseEvent } from 'react';
import { useT } from '../i18n';
import { LockIcon } from './LockIcon';
import { unlockApp, type LockStatus } from './client';
import './lock.css';

export const SHAKE_MS = 350;

interface Props {
    hint: string;
    broken: boolean;
    onUnlocked: (status: LockStatus) => void;
}

export function LockScreen({ hint, broken, onUnlocked }: Props) {
    const t = useT();
    const [text, setText] = useState('');
    const [busy, setBusy] = useState(false);
    const [shake, setShake] = useState(false);
    const [wrong, setWrong] = useState(false);
    const field = useRef<HTMLInputElement>(null);
    const alive = useRef(true);
    const selectAfter = useRef(false);

    useEffect(() => {
        alive.current = true;
        return () => {
            alive.current = false;
        };
    }, []);

    // Busy ends: the field is enabled again and takes the focus (its text selected after a failure).
    useEffect(() => {
        if (busy) return;
        const el = field.current;
        if (!el) return;
        el.focus();
        if (selectAfter.current) {
            selectAfter.current = false;
            el.select();
        }
    }, [busy]);

    useEffect(() => {
        if (!shake) return;
        const id = setTimeout(() => setShake(false), SHAKE_MS);
        return () => clearTimeout(id);
    }, [shake]);

    const submit = (e: FormEvent) => {
        e.preventDefault();
        if (busy || text === '') return;
        setBusy(true);
        unlockApp(text).then(
            (status) => {
                if (!alive.current) return;
                setText('');
                setWrong(false);
                setBusy(false);
                onUnlocked(status);
            },
            () => {
                if (!alive.current) return;
                setWrong(true);
                setShake(true);
                selectAfter.current = true;
                setBusy(false);
            },
        );
    };

    // A press anywhere but the field leaves the focus where it is.
    const keepFocus = (e: MouseEvent) => {
        if (e.target !== field.current) {
            e.preventDefault();
            field.current?.focus();
        }
    };

    return (
        <div className="lock-screen" onMouseDown={keepFocus}>
            <div className="lock-drag drag" data-drag-region="" />
            <div className="lock-column">
                <div className="lock-circle">
                    <LockIcon size={56} />
                </div>
                <h1 className="lock-title">{t('lock.title')}</h1>
                <div className="lock-sub">{t('lock.sub')}</div>
                {hint !== '' && (
                    <div className="lock-hint">
                        {t('lock.hint')}
                        {hint}
                    </div>
                )}
                <form onSubmit={submit}>
                    <input
                        ref={field}
                        className={`lock-field${wrong ? ' wrong' : ''}${shake ? ' shake' : ''}`}
                        type="password"
                        value={text}
                        disabled={busy}
                        placeholder={t('lock.placeholder')}
                        aria-label={t('lock.placeholder')}
                        spellCheck={false}
                        autoComplete="off"
                        autoCorrect="off"
                        autoCapitalize="off"
                        autoFocus
                        onChange={(e) => {
                            setText(e.target.value);
                            setWrong(false);
                        }}
                        onBlur={() => {
                            // Back at once; a disabled field waits for busy to end.
                            setTimeout(() => {
                                const el = field.current;
                                if (alive.current && el && !el.disabled && document.activeElement !== el) el.focus();
                            }, 0);
                        }}
                    />
                </form>
                <div className="lock-error" aria-live="polite">
                    {wrong ? t('lock.wrong') : ''}
                </div>
                {broken && <p className="lock-broken">{t('lock.broken')}</p>}
            </div>
        </div>
    );
}
