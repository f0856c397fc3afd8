// The preferences' Google Drive tab: the account (not set up, signed in, signing in or out) and
// the recent uploads with their links.
import { formatDateTime } from '../../common/format';
import { keyringKey } from '../../common/keyring';
import { Button, heading, type Row, type Translate } from '../../common/rows';
import type { DriveEntry, DriveSettingsActions, DriveStatus } from './useDriveSettings';

export interface DriveTabContext {
    t: Translate;
    // Unknown until the application answers.
    status: DriveStatus | null;
    history: DriveEntry[] | null;
    signingOut: boolean;
    actions: DriveSettingsActions;
}

export const driveDate = formatDateTime;

export function driveRows(ctx: DriveTabContext): Row[] {
    const { t, actions } = ctx;
    const s = ctx.status;
    const rows: Row[] = [];
    if (s === null) rows.push({ id: 'account', label: 'drive.account', dim: 'pf.whyLoading', control: <span className="pf-hint">…</span> });
    else if (!s.configured && !s.embedded)
        rows.push({
            id: 'account',
            label: 'drive.notConfigured',
            hint: s.configError ? undefined : 'drive.setupHint',
            hintValues: { file: s.configFile ?? '' },
            control: (
                <>
                    <Button label={t('drive.recheck')} onClick={actions.readDrive} />
                    <Button label={t('drive.openFolder')} onClick={actions.driveRevealConfig} />
                </>
            ),
            block: (
                <>
                    {s.configError && <p className="pf-hint">{s.configError}</p>}
                    {s.configDir && <p className="pf-hint pf-path">{s.configDir}</p>}
                </>
            ),
        });
    else if (s.email)
        rows.push({
            id: 'account',
            label: 'drive.account',
            hint: 'drive.signedInAs',
            hintValues: { email: s.email },
            control: (
                <Button
                    label={t('drive.signOut')}
                    disabled={ctx.signingOut || s.uploading === true}
                    title={s.uploading ? t('drive.err.busy') : undefined}
                    onClick={actions.driveSignOut}
                />
            ),
        });
    else if (keyringKey(s.accountErrorCode) !== null)
        // The keyring keeps the sign-in shut: what to do about it, and no sign-in that could not be kept.
        rows.push({
            id: 'account',
            label: 'drive.account',
            hint: keyringKey(s.accountErrorCode)!,
            control: <Button label={t('keyring.retry')} onClick={actions.readDrive} />,
        });
    else
        rows.push({
            id: 'account',
            label: 'drive.account',
            hint: s.accountError
                ? undefined
                : s.signingIn
                  ? s.signInRefused
                      ? 'drive.browserProblem'
                      : 'drive.waiting'
                  : s.signInExpired
                    ? 'drive.signInExpired'
                    : 'drive.notSignedIn',
            control: s.signingIn ? (
                <Button label={t('common.cancel')} onClick={actions.driveCancelSignIn} />
            ) : (
                <Button label={t('drive.signIn')} primary onClick={actions.driveSignIn} />
            ),
            block: s.accountError ? <p className="pf-hint">{s.accountError}</p> : undefined,
        });
    rows.push(heading('recent', 'drive.recent'));
    const history = ctx.history ?? [];
    if (history.length === 0) rows.push({ id: 'recentNone', label: 'drive.recentNone' });
    history.forEach((h: DriveEntry, i) =>
        rows.push({
            id: `recent-${i}`,
            label: h.name,
            literalLabel: true,
            hint: h.unfinished ? 'drive.recentUnfinished' : 'drive.recentLine',
            hintValues: { date: driveDate(h.dateMs), n: h.count },
            control: (
                <>
                    {h.unfinished && (
                        <Button
                            label={t('drive.uploadRest')}
                            primary
                            disabled={!s?.email || s.uploading === true}
                            title={s?.uploading ? t('drive.err.busy') : !s?.email ? t('drive.needSignIn') : undefined}
                            onClick={() => actions.driveResume(h.link)}
                        />
                    )}
                    <Button label={t('drive.copyLink')} onClick={() => actions.copyLink(h.link)} />
                    <Button
                        label={t('drive.removeEntry')}
                        title={t('drive.removeHint')}
                        disabled={s?.uploading === true}
                        onClick={() => actions.driveRemoveEntry(h.link)}
                    />
                </>
            ),
            block: (
                <a className="pf-link" href={h.link} onClick={(e) => (e.preventDefault(), actions.openLink(h.link))}>
                    {h.link}
                </a>
            ),
        }),
    );
    return rows;
}
