// Serve mode's message and confirm boxes, drawn by the page in the interface's style.
import { useEffect, useRef } from 'react';
import { useT } from '../i18n';
import type { DialogOptions } from '../transport';
import { DialogFrame, useEscape } from './FileDialogs';

interface Props {
    options: DialogOptions & { message?: string };
    onDone: (answer: unknown) => void;
}

function useFocusOk() {
    const ok = useRef<HTMLButtonElement>(null);
    useEffect(() => ok.current?.focus(), []);
    return ok;
}

export function MessageDialog({ options, onDone }: Props) {
    const t = useT();
    const ok = useFocusOk();
    useEscape(() => onDone(null));
    return (
        <DialogFrame title={options.title || 'Zelvik Ateln'} onSubmit={() => onDone(null)}>
            <p className="fd-message">{options.message ?? ''}</p>
            <div className="fd-buttons">
                <button ref={ok} type="submit" className="fd-ok">
                    {t('common.ok')}
                </button>
            </div>
        </DialogFrame>
    );
}

export function ConfirmDialog({ options, onDone }: Props) {
    const t = useT();
    const ok = useFocusOk();
    useEscape(() => onDone(false));
    return (
        <DialogFrame title={options.title || 'Zelvik Ateln'} onSubmit={() => onDone(true)}>
            <p className="fd-message">{options.message ?? ''}</p>
            <div className="fd-buttons">
                <button type="button" onClick={() => onDone(false)}>
                    {t('common.cancel')}
                </button>
                <button ref={ok} type="submit" className="fd-ok">
                    {t('common.ok')}
                </button>
            </div>
        </DialogFrame>
    );
}
