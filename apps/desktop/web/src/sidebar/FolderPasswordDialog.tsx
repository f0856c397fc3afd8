// A virtual folder's password dialog: set, change or remove the password, or unlock the folder.
// Errors stay in the dialog. A call still running when the dialog closes reports its success all
// the same, so the sidebar reads the locks again and shows its notice.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { errorText } from '../common/errors';
import { useT } from '../i18n';
import { REFUSAL, refusalCode } from '../api/refusals';
import { Modal } from '../shortcuts/Modal';
import { folderLockCalls, type FolderLockCalls } from './locks';
import './folder-password.css';

export type FolderPasswordMode = 'create' | 'edit' | 'remove' | 'unlock';

export interface FolderPasswordDialogProps {
    mode: FolderPasswordMode;
    id: number;
    name: string;
    // The folder's hint from the lock map; empty when there is none.
    hint: string;
    onDone(): void;
    onClose(): void;
    // The five calls; the sidebar's own by default.
    calls?: FolderLockCalls;
}

const SUBMIT_KEY: Record<FolderPasswordMode, string> = {
    create: 'pw.saveNew',
    edit: 'pw.saveChange',
    remove: 'pw.saveReset',
    unlock: 'fl.unlock',
};

// An answer as the dialog shows it: the password codes by their texts, anything else inside
// pw.err.io.
export function passwordErrorText(t: ReturnType<typeof useT>, err: unknown): string {
    switch (refusalCode(err)) {
        case REFUSAL.wrongPassword:
            return t('pw.err.wrong');
        case REFUSAL.emptyPassword:
            return t('pw.err.empty');
        case REFUSAL.passwordTooLong:
            return t('pw.err.tooLong');
        default:
            return t('pw.err.io', { err: errorText(err) });
    }
}

export function FolderPasswordDialog({ mode, id, name, hint: storedHint, onDone, onClose, calls = folderLockCalls }: FolderPasswordDialogProps) {
    const t = useT();
    const [old, setOld] = useState('');
    const [password, setPassword] = useState('');
    const [again, setAgain] = useState('');
    const [hint, setHint] = useState(mode === 'edit' ? storedHint : '');
    const [error, setError] = useState('');
    const [busy, setBusy] = useState(false);
    const busyRef = useRef(false);
    const first = useRef<HTMLInputElement>(null);
    const alive = useRef(true);

    useEffect(() => {
        alive.current = true;
        first.current?.focus();
        return () => {
            alive.current = false;
        };
    }, []);

    const edit = (set: (v: string) => void) => (e: { target: { value: string } }) => {
        set(e.target.value);
        setError('');
    };

    const call = (): Promise<unknown> => {
        switch (mode) {
            case 'create':
                return calls.set({ id, password, hint, old: null });
            case 'edit':
                return calls.set({ id, password, hint, old });
            case 'remove':
                return calls.remove({ id, password: old });
            case 'unlock':
                return calls.unlock({ id, password: old });
        }
    };

    const submit = (e: FormEvent) => {
        e.preventDefault();
        // The ref, not the state: two submits in one tick must not send twice.
        if (busyRef.current) return;
        if (mode === 'create' || mode === 'edit') {
            if (password === '') return setError(t('pw.err.empty'));
            if (again !== password) return setError(t('pw.err.mismatch'));
        }
        if (mode !== 'create' && old === '') return setError(t('pw.err.empty'));
        busyRef.current = true;
        setBusy(true);
        setError('');
        call().then(
            () => {
                busyRef.current = false;
                if (alive.current) setBusy(false);
                onDone();
            },
            (err: unknown) => {
                busyRef.current = false;
                if (!alive.current) return;
                setBusy(false);
                setError(passwordErrorText(t, err));
                first.current?.select();
            },
        );
    };

    const field = (label: string | null, value: string, set: (v: string) => void, type: 'password' | 'text', isFirst = false, placeholder?: string) => (
        <label className="pw-field" key={label ?? 'password'}>
            {label && <span>{t(label)}</span>}
            <input
                ref={isFirst ? first : undefined}
                className="field"
                type={type}
                value={value}
                placeholder={placeholder}
                aria-label={label ? t(label) : placeholder}
                spellCheck={false}
                autoComplete="off"
                onChange={edit(set)}
            />
        </label>
    );

    let fields: ReactNode;
    switch (mode) {
        case 'create':
            fields = [
                field('pw.password', password, setPassword, 'password', true),
                field('pw.rePassword', again, setAgain, 'password'),
                field('pw.hints', hint, setHint, 'text'),
            ];
            break;
        case 'edit':
            fields = [
                field('pw.oldPassword', old, setOld, 'password', true),
                field('pw.newPassword', password, setPassword, 'password'),
                field('pw.rePassword', again, setAgain, 'password'),
                field('pw.hints', hint, setHint, 'text'),
            ];
            break;
        case 'remove':
            fields = field('pw.currentPassword', old, setOld, 'password', true);
            break;
        case 'unlock':
            fields = (
                <>
                    <div className="modal-muted">{t('lock.sub')}</div>
                    {field(null, old, setOld, 'password', true, t('lock.placeholder'))}
                    {storedHint !== '' && (
                        <div className="modal-muted pw-hint">
                            {t('lock.hint')}
                            {storedHint}
                        </div>
                    )}
                </>
            );
    }

    return (
        <Modal title={mode === 'unlock' ? name : `${t('pw.title')} · ${name}`} width={360} onClose={onClose}>
            <form className="pw-form" data-mode={mode} onSubmit={submit}>
                {fields}
                {error !== '' && (
                    <div className="lib-err" role="alert">
                        {error}
                    </div>
                )}
                <div className="modal-foot">
                    <button type="button" className="btn" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button type="submit" className="btn primary" disabled={busy}>
                        {t(SUBMIT_KEY[mode])}
                    </button>
                </div>
            </form>
        </Modal>
    );
}
