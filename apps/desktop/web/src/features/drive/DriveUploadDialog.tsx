// The dialog that starts a Drive upload: the folder name, originals or small JPEGs, who may view
// them, and what would be sent. For a Dorsk album it sends the finished photos, with or without
// their originals. The application checks everything again before it starts.
import { useEffect, useState } from 'react';
import { api } from '../../api/api';
import type { DriveStatus, DriveSummary, Finals, Mode, Share } from '../../api/contract.gen';
import { formatBytes, formatCount } from '../../common/format';
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { driveErrorText } from './driveErrors';
import { splitEmails, validEmail } from './emails';
import './drive.css';

export const DIALOG_WIDTH = 460;
export const MAX_NAME = 200;

export type Kind = 'original' | 'jpeg';
export type Access = 'anyone' | 'emails';

export interface FormState {
    name: string;
    kind: Kind;
    edge: string;
    quality: string;
    access: Access;
    emails: string;
}

// A number field's value rounded, or null outside its range.
export function roundedIn(text: string, min: number, max: number): number | null {
    if (text.trim() === '') return null;
    const n = Math.round(Number(text));
    return Number.isFinite(n) && n >= min && n <= max ? n : null;
}

export interface Checked {
    message: { key: string; values?: Record<string, unknown> } | null;
    edge: number | null;
    quality: number | null;
    emails: string[];
}

// The first failing check, and the numbers and addresses as they would be sent.
export function checkForm(f: FormState): Checked {
    const emails = splitEmails(f.emails);
    const out: Checked = { message: null, edge: roundedIn(f.edge, 256, 10000), quality: roundedIn(f.quality, 1, 100), emails };
    if (f.name.trim() === '') out.message = { key: 'drive.err.emptyName' };
    else if (f.access === 'emails' && emails.length === 0) out.message = { key: 'drive.noEmails' };
    else if (f.access === 'emails') {
        const bad = emails.find((e) => !validEmail(e));
        if (bad !== undefined) out.message = { key: 'drive.badEmail', values: { email: bad } };
    }
    return out;
}

export function uploadArgs(ids: number[], f: FormState, c: Checked, finals: Finals | null) {
    const mode: Mode = f.kind === 'jpeg' ? { kind: 'jpeg', maxEdge: c.edge ?? 0, quality: c.quality ?? 0 } : { kind: 'original' };
    const share: Share = f.access === 'emails' ? { kind: 'emails', emails: c.emails } : { kind: 'anyone_with_link' };
    return { ids, folderName: f.name.trim(), mode, share, finals };
}

interface Props {
    ids: number[];
    defaultName: string;
    finalAlbumId?: number | null;
    onClose(): void;
    onOpenPrefs(): void;
    onStarted(count: number): void;
}

function useStatus(setError: (e: string) => void) {
    const t = useT();
    const [status, setStatus] = useState<DriveStatus | null>(null);
    const [root, setRoot] = useState('');
    useEffect(() => {
        let live = true;
        api.driveStatus().then(
            (s) => {
                if (!live) return;
                setStatus(s);
                setRoot(s.rootFolderName);
                if (s.email)
                    api.driveFolderName().then(
                        (name) => live && setRoot(name),
                        () => undefined,
                    );
            },
            (err: unknown) => live && setError(driveErrorText(err, t)),
        );
        return () => {
            live = false;
        };
        // Asked once per opening.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    return { status, root };
}

function useSummary(ids: number[], finals: Finals | null, setError: (e: string) => void) {
    const t = useT();
    const [summary, setSummary] = useState<DriveSummary | null>(null);
    const key = finals ? `${finals.albumId}:${finals.withOriginals}` : '';
    useEffect(() => {
        let live = true;
        setSummary(null);
        api.driveSummary({ ids, finals }).then(
            (s) => live && setSummary(s),
            (err: unknown) => live && setError(driveErrorText(err, t)),
        );
        return () => {
            live = false;
        };
        // Asked again only when the finals argument changes.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [key]);
    return summary;
}

export function DriveUploadDialog({ ids, defaultName, finalAlbumId, onClose, onOpenPrefs, onStarted }: Props) {
    const t = useT();
    const [error, setError] = useState<string | null>(null);
    const [form, setForm] = useState<FormState>({ name: defaultName, kind: 'original', edge: '2048', quality: '85', access: 'anyone', emails: '' });
    const [withOriginals, setWithOriginals] = useState(false);
    const [starting, setStarting] = useState(false);
    const finals: Finals | null = finalAlbumId != null ? { albumId: finalAlbumId, withOriginals } : null;
    const { status, root } = useStatus(setError);
    const summary = useSummary(ids, finals, setError);
    const set = (patch: Partial<FormState>) => setForm((f) => ({ ...f, ...patch }));

    if (status === null)
        return (
            <Modal title={t('drive.title')} onClose={onClose} width={DIALOG_WIDTH}>
                <p className="drive-loading">{error ?? '…'}</p>
            </Modal>
        );
    if (!status.configured || !status.email)
        return (
            <Modal title={t('drive.title')} onClose={onClose} width={DIALOG_WIDTH}>
                <p className="drive-not-ready">
                    {t(!status.configured ? 'drive.notConfigured' : status.signInExpired ? 'drive.signInExpired' : 'drive.needSignIn')}
                </p>
                <div className="drive-buttons">
                    <button type="button" className="btn" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button
                        type="button"
                        className="btn primary drive-open-prefs"
                        onClick={() => {
                            onClose();
                            onOpenPrefs();
                        }}
                    >
                        {t('drive.openPrefs')}
                    </button>
                </div>
            </Modal>
        );

    const c = checkForm(form);
    const numbersOk = form.kind === 'original' || (c.edge !== null && c.quality !== null);
    const canUpload = !status.uploading && summary !== null && summary.count > 0 && c.message === null && numbersOk && !starting;
    const showCheck = form.name.trim() === '' || (form.access === 'emails' && form.emails !== '');
    const message = error ?? (showCheck && c.message ? t(c.message.key, c.message.values) : null);
    const upload = () => {
        setStarting(true);
        setError(null);
        api.driveUpload(uploadArgs(ids, form, c, finals)).then(
            () => {
                onStarted(summary?.count ?? 0);
                onClose();
            },
            (err: unknown) => {
                setStarting(false);
                setError(driveErrorText(err, t));
            },
        );
    };
    const summaryLine =
        summary === null
            ? ''
            : t(form.kind === 'jpeg' ? 'drive.summaryJpeg' : 'drive.summary', { n: formatCount(summary.count), size: formatBytes(summary.bytes) });

    return (
        <Modal title={t('drive.title')} onClose={onClose} width={DIALOG_WIDTH}>
            <div className="drive-form">
                <label>
                    {t('drive.folderName')}
                    <input className="drive-name" value={form.name} maxLength={MAX_NAME} spellCheck={false} onChange={(e) => set({ name: e.target.value })} />
                    <span className="drive-hint">{t('drive.folderHint', { name: root })}</span>
                </label>
                {finals && (
                    <fieldset className="drive-finals">
                        <legend>{t('drive.finals')}</legend>
                        <label>
                            <input type="radio" checked={!withOriginals} onChange={() => setWithOriginals(false)} />
                            {t('drive.finalsOnly')}
                        </label>
                        <label>
                            <input type="radio" checked={withOriginals} onChange={() => setWithOriginals(true)} />
                            {t('drive.finalsWithOriginals')}
                        </label>
                        <span className="drive-hint">{t('drive.finalsHint')}</span>
                    </fieldset>
                )}
                <KindFields t={t} form={form} set={set} checked={c} />
                <fieldset className="drive-access">
                    <legend>{t('drive.access')}</legend>
                    <label>
                        <input type="radio" name="drive-access" checked={form.access === 'anyone'} onChange={() => set({ access: 'anyone' })} />
                        {t('drive.anyone')}
                    </label>
                    <label>
                        <input type="radio" name="drive-access" checked={form.access === 'emails'} onChange={() => set({ access: 'emails' })} />
                        {t('drive.emails')}
                    </label>
                    {form.access === 'emails' && (
                        <textarea className="drive-emails" rows={3} value={form.emails} placeholder={t('drive.emailsPlaceholder')} onChange={(e) => set({ emails: e.target.value })} />
                    )}
                </fieldset>
                <p className="drive-summary">
                    {summaryLine}
                    {summary !== null && summary.missing > 0 && <span className="drive-missing"> {t('drive.missing', { n: formatCount(summary.missing) })}</span>}
                </p>
                {summary !== null && summary.count === 0 && <p className="drive-message drive-no-photos">{t('drive.noPhotos')}</p>}
                <p className="drive-message">{message}</p>
            </div>
            <div className="drive-buttons">
                <button type="button" className="btn" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button type="button" className="btn primary drive-upload" disabled={!canUpload} onClick={upload}>
                    {t('drive.upload')}
                </button>
            </div>
        </Modal>
    );
}

function KindFields({ t, form, set, checked }: { t: ReturnType<typeof useT>; form: FormState; set(p: Partial<FormState>): void; checked: Checked }) {
    return (
        <fieldset className="drive-kind">
            <legend>{t('drive.type')}</legend>
            <label>
                <input type="radio" name="drive-kind" checked={form.kind === 'original'} onChange={() => set({ kind: 'original' })} />
                {t('drive.original')}
            </label>
            <label>
                <input type="radio" name="drive-kind" checked={form.kind === 'jpeg'} onChange={() => set({ kind: 'jpeg' })} />
                {t('drive.jpeg')}
            </label>
            {form.kind === 'jpeg' && (
                <div className="drive-row">
                    <label>
                        {t('drive.longEdge')}
                        <input className="drive-edge" inputMode="numeric" value={form.edge} aria-invalid={checked.edge === null} onChange={(e) => set({ edge: e.target.value })} />
                    </label>
                    <label>
                        {t('drive.quality')}
                        <input className="drive-quality" inputMode="numeric" value={form.quality} aria-invalid={checked.quality === null} onChange={(e) => set({ quality: e.target.value })} />
                    </label>
                </div>
            )}
        </fieldset>
    );
}
