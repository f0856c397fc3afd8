// The AI assistant block of the preferences: what an assistant may do, the registration with
// Claude (connect, disconnect, its state), and ready-made configuration for other AI clients.
// Claude's configuration file is the only state; the block asks for it once when it is shown.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import type { AssistantSnippets, AssistantStatus } from '../../api/contract.gen';
import { REFUSAL, refusalCode } from '../../api/refusals';
import { errorText } from '../../common/errors';
import { useT } from '../../i18n';
import { copyText } from '../../model/clipboard';
import { Modal } from '../../shortcuts/Modal';
import { Button } from '../../common/rows';
import './assistant-settings.css';

export interface AssistantRights {
    edits: boolean;
    clientComments: boolean;
}

type T = ReturnType<typeof useT>;
type Copy = 'json' | 'toml' | 'command';

const NO_RIGHTS: AssistantRights = { edits: false, clientComments: false };

// Registered: Claude's file holds our entry, this copy's or another's.
const registered = (s: AssistantStatus | null) => s !== null && (s.link === 'connected' || s.link === 'moved');

// A failure in the block's words: the registration's own refusals, else the common mapping.
export function assistantError(err: unknown, t: T): string {
    switch (refusalCode(err)) {
        case REFUSAL.aiConfigBroken:
            return t('aiA.link.brokenConfig');
        case REFUSAL.aiServerMissing:
            return t('aiA.noServer');
        case REFUSAL.aiAppTemporary:
            return t('aiA.temporary');
        default:
            return errorText(err);
    }
}

// What a copy button puts on the clipboard.
export function snippetText(s: AssistantSnippets, which: Copy): string {
    if (which === 'json') return s.json;
    if (which === 'toml') return s.toml;
    return [s.command, ...s.args].join('\n');
}

function SwitchLine({ label, hint, on, onFlip }: { label: string; hint: string; on: boolean; onFlip: () => void }) {
    return (
        <div className="pf-line">
            <div className="pf-line-main">
                <div className="pf-line-text">
                    <div className="pf-label">{label}</div>
                    <div className="pf-hint">{hint}</div>
                </div>
                <button type="button" role="switch" aria-checked={on} aria-label={label} className={`toggle${on ? ' on' : ''}`} onClick={onFlip} />
            </div>
        </div>
    );
}

function ClaudeLine({ status, t, onConnect, onDisconnect }: { status: AssistantStatus; t: T; onConnect: () => void; onDisconnect: () => void }) {
    const showConnect = status.link !== 'connected' && status.link !== 'brokenConfig';
    const connectOff = !status.serverReady || status.temporary || status.link === 'noClaude';
    return (
        <div className="pf-line pf-assistant-link">
            <div className="pf-line-main">
                <div className="pf-line-text">
                    <div className="pf-label">{t(`aiA.link.${status.link}`)}</div>
                    <div className="pf-hint pf-path">{status.configPath}</div>
                    {!status.serverReady && <div className="pf-hint">{t('aiA.noServer')}</div>}
                    {status.temporary && <div className="pf-hint">{t('aiA.temporary')}</div>}
                </div>
                <div className="pf-buttons">
                    {registered(status) && <Button label={t('aiA.disconnect')} onClick={onDisconnect} />}
                    {showConnect && <Button label={t('aiA.connect')} primary disabled={connectOff} onClick={onConnect} />}
                </div>
            </div>
        </div>
    );
}

function OtherApps({ t, disabled, onCopy }: { t: T; disabled: boolean; onCopy: (which: Copy) => void }) {
    return (
        <>
            <div className="pf-line head">
                <span className="pf-label">{t('aiA.others')}</span>
            </div>
            <div className="pf-line">
                <div className="pf-line-main">
                    <div className="pf-line-text">
                        <div className="pf-label">Cursor, LM Studio…</div>
                        <div className="pf-hint">{t('aiA.othersHint')}</div>
                    </div>
                    <div className="pf-buttons">
                        <Button label={t('aiA.copy')} disabled={disabled} onClick={() => onCopy('json')} />
                    </div>
                </div>
            </div>
            <div className="pf-line">
                <div className="pf-line-main">
                    <div className="pf-line-text">
                        <div className="pf-label">ChatGPT</div>
                        <div className="pf-hint">{t('aiA.chatgptHint')}</div>
                    </div>
                    <div className="pf-buttons">
                        <Button label={t('aiA.copyCommand')} disabled={disabled} onClick={() => onCopy('command')} />
                        <Button label="config.toml" disabled={disabled} onClick={() => onCopy('toml')} />
                    </div>
                </div>
            </div>
        </>
    );
}

function Confirm({ rights, path, t, onCancel, onConfirm }: { rights: AssistantRights | null; path: string; t: T; onCancel: () => void; onConfirm: () => void }) {
    const primary = useRef<HTMLButtonElement>(null);
    useEffect(() => primary.current?.focus(), []);
    return (
        <Modal title={t(rights ? 'aiA.confirmWrite' : 'aiA.confirmRemove')} width={420} onClose={onCancel}>
            <p>{t('aiA.confirmText')}</p>
            <p className="modal-muted pf-path">{path}</p>
            <div className="modal-foot">
                <button type="button" className="btn" onClick={onCancel}>
                    {t('aiA.cancel')}
                </button>
                <button type="button" className="btn primary" ref={primary} onClick={onConfirm}>
                    {t(rights ? 'aiA.write' : 'aiA.disconnect')}
                </button>
            </div>
        </Modal>
    );
}

export function AssistantSettings({ onToast }: { onToast: (text: string) => void }) {
    const t = useT();
    const [status, setStatus] = useState<AssistantStatus | null>(null);
    const [rights, setRights] = useState<AssistantRights>(NO_RIGHTS);
    const [confirm, setConfirm] = useState<{ rights: AssistantRights | null } | null>(null);
    const [restart, setRestart] = useState(false);
    const [error, setError] = useState('');
    const shown = useRef(true);

    const apply = (s: AssistantStatus) => {
        setStatus(s);
        if (registered(s)) setRights({ edits: s.rights.edits === true, clientComments: s.rights.clientComments === true });
    };

    useEffect(() => {
        shown.current = true;
        api.aiAssistantStatus().then(
            (s) => shown.current && apply(s),
            (err: unknown) => shown.current && setError(assistantError(err, t)),
        );
        return () => {
            shown.current = false;
        };
        // Once per showing: the block keeps no other refresh.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);

    const flip = (member: keyof AssistantRights) => {
        const next = { ...rights, [member]: !rights[member] };
        // While registered a change is a write, confirmed first; the switch follows the file.
        if (registered(status)) setConfirm({ rights: next });
        else setRights(next);
    };

    const write = () => {
        const chosen = confirm?.rights ?? null;
        setConfirm(null);
        setError('');
        api.aiAssistantSet({ rights: chosen }).then(
            (s) => {
                if (!shown.current) return;
                apply(s);
                setRestart(true);
            },
            (err: unknown) => shown.current && setError(assistantError(err, t)),
        );
    };

    const copy = (which: Copy) => {
        api.aiAssistantSnippets({ rights })
            .then((s) => copyText(snippetText(s, which)))
            .then(
                () => onToast(t('aiA.copied')),
                (err: unknown) => shown.current && setError(assistantError(err, t)),
            );
    };

    const copyOff = status === null || !status.serverReady || status.temporary;
    return (
        <div className="pf-block pf-assistant">
            <p className="pf-hint">{t('aiA.privacy')}</p>
            <p className="pf-hint">{t('aiA.lockNote')}</p>
            <div className="pf-line head">
                <span className="pf-label">{t('aiA.rights')}</span>
            </div>
            <SwitchLine label={t('aiA.edits')} hint={t('aiA.editsHint')} on={rights.edits} onFlip={() => flip('edits')} />
            <SwitchLine label={t('aiA.comments')} hint={t('aiA.commentsHint')} on={rights.clientComments} onFlip={() => flip('clientComments')} />
            <div className="pf-line head">
                <span className="pf-label">Claude</span>
            </div>
            {status && (
                <ClaudeLine status={status} t={t} onConnect={() => setConfirm({ rights })} onDisconnect={() => setConfirm({ rights: null })} />
            )}
            {restart && <p className="pf-hint pf-assistant-restart">{t('aiA.restart')}</p>}
            <OtherApps t={t} disabled={copyOff} onCopy={copy} />
            {error && <p className="lib-err">{error}</p>}
            {confirm && (
                <Confirm rights={confirm.rights} path={status?.configPath ?? ''} t={t} onCancel={() => setConfirm(null)} onConfirm={write} />
            )}
        </div>
    );
}
