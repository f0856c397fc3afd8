// Creating, editing, copying and deleting one user action.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';
import { RESERVED, bindingOfEvent, displayBinding, isModifierOnly } from '../shortcuts/registry';
import { fold } from '../common/fold';
import { STEP_KINDS, newActionId, type ActionStep, type StepKind, type UserAction } from './store';
import './actions.css';

export interface FolderChoice {
    id: number;
    name: string;
}

export interface ActionDialogProps {
    // The action edited, or null for a new one.
    action: UserAction | null;
    actions: readonly UserAction[];
    folders: readonly FolderChoice[];
    onSave(list: UserAction[]): void;
    onClose(): void;
}

type KeyMessage = { kind: 'fixed' } | { kind: 'taken'; name: string } | null;

function newStep(kind: StepKind): ActionStep {
    switch (kind) {
        case 'addTags':
            return { kind, tags: [] };
        case 'addFolders':
            return { kind, folders: [] };
        case 'rating':
            return { kind, value: 5 };
        default:
            return { kind };
    }
}

// A binding no action may take: the window's fixed keys of the gallery.
export function isFixedKey(binding: string): boolean {
    return RESERVED.some((r) => r.binding === binding && r.contexts.includes('grid'));
}

function FolderStep({ step, folders, change }: { step: Extract<ActionStep, { kind: 'addFolders' }>; folders: readonly FolderChoice[]; change(s: ActionStep): void }) {
    const t = useT();
    const [find, setFind] = useState('');
    const shown = folders.filter((f) => fold(f.name).includes(fold(find.trim())));
    const gone = step.folders.filter((id) => !folders.some((f) => f.id === id)).length;
    const toggle = (id: number) =>
        change({ ...step, folders: step.folders.includes(id) ? step.folders.filter((x) => x !== id) : [...step.folders, id] });
    return (
        <div className="act-folders">
            <input className="field act-input" placeholder={t('act.findFolder')} value={find} onChange={(e) => setFind(e.target.value)} />
            {shown.length === 0 && <div className="modal-muted">{t('act.noFolders')}</div>}
            <div className="act-folder-list">
                {shown.map((f) => (
                    <label key={f.id} className="act-folder">
                        <input type="checkbox" checked={step.folders.includes(f.id)} onChange={() => toggle(f.id)} />
                        {f.name}
                    </label>
                ))}
            </div>
            {gone > 0 && <div className="modal-muted">{t('act.foldersGone', { n: gone })}</div>}
        </div>
    );
}

function StepEditor({ step, folders, change }: { step: ActionStep; folders: readonly FolderChoice[]; change(s: ActionStep): void }) {
    const t = useT();
    const [tags, setTags] = useState(step.kind === 'addTags' ? step.tags.join(', ') : '');
    switch (step.kind) {
        case 'addTags':
            return (
                <input
                    className="field act-input"
                    placeholder={t('act.tagsHint')}
                    value={tags}
                    onChange={(e) => {
                        setTags(e.target.value);
                        change({ kind: 'addTags', tags: e.target.value.split(',').map((x) => x.trim()).filter(Boolean) });
                    }}
                />
            );
        case 'addFolders':
            return <FolderStep step={step} folders={folders} change={change} />;
        case 'clearTag':
            return <div className="modal-muted">{t('act.clearTagHint')}</div>;
        case 'clearFolder':
            return <div className="modal-muted">{t('act.clearFolderHint')}</div>;
        case 'rating':
            return (
                <select className="field act-input" value={step.value} onChange={(e) => change({ kind: 'rating', value: Number(e.target.value) })}>
                    <option value={0}>{t('act.ratingClear')}</option>
                    {[1, 2, 3, 4, 5].map((v) => (
                        <option key={v} value={v}>
                            {'★'.repeat(v)}
                        </option>
                    ))}
                </select>
            );
    }
}

export function ActionDialog({ action, actions, folders, onSave, onClose }: ActionDialogProps) {
    const t = useT();
    const [name, setName] = useState(action?.name ?? '');
    const [shortcut, setShortcut] = useState<string | null>(action?.shortcut ?? null);
    const [steps, setSteps] = useState<ActionStep[]>(action?.steps.map((s) => ({ ...s })) ?? []);
    const [recording, setRecording] = useState(false);
    const [message, setMessage] = useState<KeyMessage>(null);
    const nameRef = useRef<HTMLInputElement>(null);
    useEffect(() => nameRef.current?.focus(), []);

    useEffect(() => {
        if (!recording) return;
        const onKey = (e: KeyboardEvent) => {
            e.preventDefault();
            e.stopImmediatePropagation();
            if (isModifierOnly(e)) return;
            setRecording(false);
            if (e.key === 'Escape') return;
            const binding = bindingOfEvent(e);
            if (binding === null) return;
            if (isFixedKey(binding)) return setMessage({ kind: 'fixed' });
            const holder = actions.find((a) => a.shortcut === binding && a.id !== action?.id);
            if (holder) return setMessage({ kind: 'taken', name: holder.name });
            setMessage(null);
            setShortcut(binding);
        };
        window.addEventListener('keydown', onKey, true);
        return () => window.removeEventListener('keydown', onKey, true);
    }, [recording, actions, action]);

    const save = () => {
        const mine: UserAction = { id: action?.id ?? newActionId(), name: name.trim(), shortcut, steps };
        onSave(action ? actions.map((a) => (a.id === action.id ? mine : a)) : [...actions, mine]);
        onClose();
    };
    const clone = () => {
        if (!action) return;
        const copy: UserAction = { id: newActionId(), name: `${name.trim()}${t('act.copySuffix')}`, shortcut: null, steps };
        onSave([...actions, copy]);
        onClose();
    };
    const remove = () => {
        if (!action) return;
        onSave(actions.filter((a) => a.id !== action.id));
        onClose();
    };
    const change = (i: number, s: ActionStep) => setSteps((list) => list.map((x, j) => (j === i ? s : x)));

    return (
        <Modal title={t(action ? 'act.editTitle' : 'act.newAction')} width={440} onClose={onClose}>
            <label className="act-field">
                <span>{t('act.name')}</span>
                <input ref={nameRef} className="field act-input act-name" value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <div className="act-field">
                <span>{t('act.shortcut')}</span>
                <button type="button" className={`sc-field${shortcut ? '' : ' empty'}${recording ? ' recording' : ''}`} onClick={() => setRecording(true)}>
                    {recording ? t('act.pressKeys') : shortcut ? displayBinding(shortcut) : t('act.noShortcut')}
                </button>
                {shortcut && (
                    <button type="button" className="btn" onClick={() => setShortcut(null)}>
                        {t('act.clearShortcut')}
                    </button>
                )}
            </div>
            {message && <div className="sc-msg">{message.kind === 'fixed' ? t('act.keyFixed') : t('act.keyTaken', { name: message.name })}</div>}
            <div className="act-steps-title">{t('act.steps')}</div>
            {steps.map((s, i) => (
                <div key={i} className="act-step" data-kind={s.kind}>
                    <div className="act-step-head">
                        <span>{t(`act.rule.${s.kind}`)}</span>
                        <button type="button" className="btn" onClick={() => setSteps((list) => list.filter((_, j) => j !== i))}>
                            {t('act.removeStep')}
                        </button>
                    </div>
                    <StepEditor step={s} folders={folders} change={(x) => change(i, x)} />
                </div>
            ))}
            <select
                className="field act-input act-new-step"
                value=""
                onChange={(e) => e.target.value && setSteps((list) => [...list, newStep(e.target.value as StepKind)])}
            >
                <option value="">{t('act.newStep')}</option>
                {STEP_KINDS.map((k) => (
                    <option key={k} value={k}>
                        {t(`act.rule.${k}`)}
                    </option>
                ))}
            </select>
            <div className="modal-foot">
                {action && (
                    <>
                        <button type="button" className="btn act-remove" onClick={remove}>
                            {t('act.remove')}
                        </button>
                        <button type="button" className="btn" onClick={clone}>
                            {t('act.clone')}
                        </button>
                    </>
                )}
                <button type="button" className="btn" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button type="button" className="btn primary" disabled={name.trim() === ''} onClick={save}>
                    {t('act.save')}
                </button>
            </div>
        </Modal>
    );
}
