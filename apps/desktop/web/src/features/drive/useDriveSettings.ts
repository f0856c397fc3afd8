// The Google Drive tab's account and recent uploads as the preferences read them: read only while
// the tab is looked at, and again after each sign-in, sign-out and answer of the browser.
import { useCallback, useEffect } from 'react';
import { api } from '../../api/api';
import { failureOf } from '../../api/refusals';
import { translate } from '../../i18n';
import { driveErrorText } from './driveErrors';

export interface DriveStatus {
    configured?: boolean;
    embedded?: boolean;
    configError?: string | null;
    configFile?: string;
    configDir?: string;
    email?: string | null;
    // A sign-in is stored but Google refused its grant: the account must sign in again.
    signInExpired?: boolean;
    uploading?: boolean;
    signingIn?: boolean;
    // The waiting sign-in refused an answer of the browser (its state did not fit).
    signInRefused?: boolean;
    accountError?: string | null;
    // The code of that error where the user can mend it: the keyring's.
    accountErrorCode?: string | null;
}

export interface DriveEntry {
    name: string;
    dateMs: number;
    count: number;
    link: string;
    // Its folder exists on Drive but the upload never ended.
    unfinished?: boolean;
}

const asHistory = (v: unknown): DriveEntry[] => (Array.isArray(v) ? (v as DriveEntry[]) : []);

// What the tab's reads change of the preferences' settings; failures land on their error line.
export interface DriveSettings {
    drive: DriveStatus | null;
    driveHistory: DriveEntry[] | null;
    signingOut: boolean;
    error: string | null;
}

export function useDriveSettings(
    wantDrive: boolean,
    put: (patch: Partial<DriveSettings>) => void,
    fail: (err: unknown) => void,
    toast: (text: string) => void,
) {
    const readDrive = useCallback(() => {
        (api.driveStatus() as Promise<DriveStatus>).then((drive) => put({ drive: drive ?? {} }), fail);
        api.driveHistory().then((v: unknown) => put({ driveHistory: asHistory(v) }), fail);
    }, [put, fail]);

    // Drive is read only while it is looked at; a finished sign-in, or an answer of the browser the
    // waiting one refused, reads it again.
    useEffect(() => {
        if (!wantDrive) return;
        readDrive();
        const offDone = api.onDriveAuthDone((p) => {
            if (p.error) put({ error: driveErrorText(failureOf(p.error, p.errorCode), translate) });
            readDrive();
        });
        const offRefused = api.onDriveAuthRefused(readDrive);
        return () => {
            offDone();
            offRefused();
        };
    }, [wantDrive, readDrive, put]);

    return {
        readDrive,
        driveSignIn() {
            put({ error: null });
            api.driveSignIn().then(readDrive, (err: unknown) => {
                fail(err);
                readDrive();
            });
            readDrive();
        },
        driveCancelSignIn() {
            api.driveCancelSignIn().then(readDrive, fail);
        },
        driveSignOut() {
            put({ signingOut: true, error: null });
            api.driveSignOut().then(
                (revoked: unknown) => {
                    put({ signingOut: false });
                    toast(translate(revoked === false ? 'drive.signedOutLocal' : 'drive.signedOut'));
                    readDrive();
                },
                (err: unknown) => {
                    put({ signingOut: false });
                    fail(err);
                },
            );
        },
        // The rest of an unfinished upload into its folder; the bar follows it as any upload.
        driveResume(link: string) {
            put({ error: null });
            api.driveResumeUpload({ link }).then(readDrive, (err: unknown) => {
                put({ error: driveErrorText(err, translate) });
                readDrive();
            });
        },
        driveRemoveEntry(link: string) {
            api.driveRemoveHistory({ link }).then(readDrive, (err: unknown) => put({ error: driveErrorText(err, translate) }));
        },
        driveRevealConfig() {
            api.driveRevealConfigDir().catch(fail);
        },
        copyLink(link: string) {
            api.copyToClipboard({ text: link }).then(() => toast(translate('drive.linkCopied')), fail);
        },
        openLink(link: string) {
            api.openUrl({ url: link }).catch(fail);
        },
    };
}

export type DriveSettingsActions = ReturnType<typeof useDriveSettings>;
