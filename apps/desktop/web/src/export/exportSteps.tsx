// The export dialog's steps after the form: the name clashes, the progress and the outcome.
import type { RefObject } from 'react';
import { readableFileError } from '../common/fileErrors';
import { formatCount } from '../common/format';
import type { useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';
import { barPercent } from './exportOptions';
import type { ExportFileError } from '../api/contract.gen';
import type { Conflicts, DonePayload } from './useExportRun';

export const MAX_ERRORS_SHOWN = 40;

type T = ReturnType<typeof useT>;

// One line of the outcome: a decoder's failure as its file and the failure's words, any other as
// its text.
export function exportErrorText(text: string, file: ExportFileError | null | undefined, t: T): string {
    return file ? `${file.name} : ${readableFileError(text, file.errorKind, t)}` : text;
}

interface StepFrame {
    t: T;
    heading: string;
    width: number;
    close(): void;
}

export function ConflictStep({ t, width, close, conflicts, cancel, start, keepBothRef }: StepFrame & {
    conflicts: Conflicts;
    cancel(): void;
    start(onConflict: 'keepBoth' | 'skip'): void;
    keepBothRef: RefObject<HTMLButtonElement | null>;
}) {
    return (
        <Modal title={t('ex.existsTitle')} onClose={close} width={width}>
            <div className="ex-dialog" data-phase="conflict">
                <p className="ex-exists">{t('ex.existsMsg', { n: formatCount(conflicts.count) })}</p>
                <ul className="ex-names">
                    {conflicts.names.map((n, i) => (
                        <li key={i}>{n}</li>
                    ))}
                    {conflicts.count > conflicts.names.length && <li>…</li>}
                </ul>
                <p className="modal-muted">{t('ex.neverOverwrite')}</p>
                <div className="modal-foot">
                    <button type="button" className="btn ex-cancel" onClick={cancel}>
                        {t('common.cancel')}
                    </button>
                    <button type="button" className="btn ex-skip" onClick={() => start('skip')}>
                        {t('ex.skip')}
                    </button>
                    <button ref={keepBothRef} type="button" className="btn primary ex-keep-both" onClick={() => start('keepBoth')}>
                        {t('ex.keepBoth')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}

export function RunningStep({ t, heading, width, close, progress }: StepFrame & { progress: { done: number; total: number } }) {
    const pct = barPercent(progress.done, progress.total);
    return (
        <Modal title={heading} onClose={close} width={width}>
            <div className="ex-dialog" data-phase="running">
                <div className="ex-progress-text">
                    {t('ex.exporting', { done: formatCount(progress.done), total: formatCount(progress.total) })}
                </div>
                <div className="progress-bar" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
                    <div className="progress-fill" style={{ width: `${pct}%` }} />
                </div>
            </div>
        </Modal>
    );
}

export function DoneStep({ t, heading, width, close, done, onClose, okRef }: StepFrame & {
    done: DonePayload;
    onClose(): void;
    okRef: RefObject<HTMLButtonElement | null>;
}) {
    const message =
        done.errors.length === 0
            ? t('ex.ok', { n: formatCount(done.written) })
            : t('ex.partial', { n: formatCount(done.written), failed: formatCount(done.errors.length) });
    return (
        <Modal title={heading} onClose={close} width={width}>
            <div className="ex-dialog" data-phase="done">
                <p className="ex-outcome">{message}</p>
                {done.skipped > 0 && <p className="ex-skipped">{t('ex.skipped', { n: formatCount(done.skipped) })}</p>}
                {done.errors.length > 0 && (
                    <ul className="ex-errors">
                        {done.errors.slice(0, MAX_ERRORS_SHOWN).map((e, i) => (
                            <li key={i}>{exportErrorText(e, done.fileErrors?.[i], t)}</li>
                        ))}
                    </ul>
                )}
                <div className="modal-foot">
                    <button ref={okRef} type="button" className="btn primary ex-ok" onClick={onClose}>
                        {t('common.ok')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}
