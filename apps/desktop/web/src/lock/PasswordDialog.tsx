// Sets, changes or removes the application password.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useT } from '../i18n';
import { changeLockPassword, disableLock, enableLock, type LockStatus } from './client';
import { REFUSAL, refusalCode } from '../api/refusals';
import './lock.css';

export type PasswordMode = 'new' | 'change' | 'reset';

interface Props {
    mode: PasswordMode;
    hint: string;
    onDone: (status: LockStatus) => void;
    onClose: () => void;
}

const SUBMIT_KEY: Record<PasswordMode, string> = { new: 'pw.saveNew', change: 'pw.saveChange', reset: 'pw.saveReset' };

export function PasswordDialog({ mode, hint: currentHint, onDone, onClose }: Props) {
    const t = useT();
    const [old, setOld] = useState('');
    const [password, setPassword] = useState('');
    const [again, setAgain] = useState('');
    const [hint, setHint] = useState(mode === 'change' ? currentHint : '');
    const [error, setError] = useState('');
    const [busy, setBusy] = useState(false);
    const first = useRef<HTMLInputElement>(null);
    const alive = useRef(true);
    const closeRef = useRef(onClose);
    closeRef.current = onClose;

    useEffect(() => {
        alive.current = true;
        first.current?.focus();
        // Escape closes the dialog before any other handler sees it.
        const onKey = (e: KeyboardEvent) => {
            if (e.key !== 'Escape') return;
            e.stopImmediatePropagation();
            e.preventDefault();
            closeRef.current();
        };
        window.addEventListener('keydown', onKey, { capture: true });
        return () => {
            alive.current = false;
            window.removeEventListener('keydown', onKey, { capture: true });
        };
    }, []);

    const edit = (set: (v: string) => void) => (e: { target: { value: string } }) => {
        set(e.target.value);
        setError('');
    };

    const submit = (e: FormEvent) => {
        e.preventDefault();
        if (busy) return;
        if (mode !== 'reset') {
            if (password === '') return setError(t('pw.err.empty'));
            if (again !== password) return setError(t('pw.err.mismatch'));
        }
        if (mode !== 'new' && old === '') return setError(t('pw.err.empty'));
        setBusy(true);
        setError('');
        const run =
            mode === 'new'
                ? enableLock(password, hint)
                : mode === 'change'
                  ? changeLockPassword(old, password, hint)
                  : disableLock(old);
        run.then(
            (status) => {
                if (!alive.current) return;
                setBusy(false);
                onDone(status);
            },
            (err) => {
                if (!alive.current) return;
                setBusy(false);
                const code = refusalCode(err);
                setError(
                    code === REFUSAL.wrongPassword
                        ? t('pw.err.wrong')
                        : code === REFUSAL.emptyPassword
                          ? t('pw.err.empty')
                          : code === REFUSAL.passwordTooLong
                            ? t('pw.err.tooLong')
                            : t('pw.err.io', { err: String(err) }),
                );
                first.current?.select();
            },
        );
    };

    const field = (label: string, value: string, set: (v: string) => void, type: string, isFirst = false) => (
        <label key={label}>
            {t(label)}
            <input
                ref={isFirst ? first : undefined}
                type={type}
                value={value}
                spellCheck={false}
                autoComplete="off"
                onChange={edit(set)}
            />
        </label>
    );

    return (
        <div className="pw-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
            <form className="pw-dialog" role="dialog" aria-modal="true" aria-label={t('pw.title')} onSubmit={submit}>
                <h2>{t('pw.title')}</h2>
                <div className="pw-fields">
                    {mode === 'new' && [
                        field('pw.password', password, setPassword, 'password', true),
                        field('pw.rePassword', again, setAgain, 'password'),
                        field('pw.hints', hint, setHint, 'text'),
                    ]}
                    {mode === 'change' && [
                        field('pw.oldPassword', old, setOld, 'password', true),
                        field('pw.newPassword', password, setPassword, 'password'),
                        field('pw.rePassword', again, setAgain, 'password'),
                        field('pw.hints', hint, setHint, 'text'),
                    ]}
                    {mode === 'reset' && field('pw.currentPassword', old, setOld, 'password', true)}
                </div>
                <div className="pw-error" role="alert">
                    {error}
                </div>
                <div className="pw-buttons">
                    <button type="button" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button type="submit" disabled={busy}>
                        {t(SUBMIT_KEY[mode])}
                    </button>
                </div>
            </form>
        </div>
    );
}
