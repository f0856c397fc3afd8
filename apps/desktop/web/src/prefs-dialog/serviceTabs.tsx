// The tabs over the application's services: Shortcuts, Download, Password, Auto-Import, XMP,
// the hosted settings views (AI assistant, Zelvik Dorsk, Client page), Google Drive and the
// Open Source notices.
import { AssistantSettings } from '../features/ai';
import { ScreenshotRow } from '../features/capture';
import { downloadRows } from '../features/collect';
import { COMMANDS, displayBinding } from '../shortcuts/registry';
import { ResetAllShortcuts, ShortcutField } from '../shortcuts/ShortcutField';
import { DorskBrandSettings, DorskServerSettings } from '../features/dorsk';
import { driveRows } from '../features/drive';
import { LicensesTab } from '../views/LicensesTab';
import { XMP_ROWS, XmpTab } from './XmpTab';
import { Button, Switch, heading, type Row, type Tab, type TabContext } from './rows';

function shortcuts(): Row[] {
    return [
        heading('action', 'pf.action', <ResetAllShortcuts />),
        ...COMMANDS.map(
            (c): Row => ({
                id: `sc-${c.id}`,
                label: c.label,
                hint: c.contexts.includes('sidebar') ? 'sc.inSidebar' : undefined,
                control: <ShortcutField id={c.id} />,
            }),
        ),
        heading('screenshot', 'pf.screenshot'),
        { id: 'capture', label: 'ss.captureArea', custom: <ScreenshotRow keyLabel={displayBinding('Mod+Alt+KeyE')} /> },
    ];
}

function password(ctx: TabContext): Row[] {
    const { t, backend, actions } = ctx;
    const lock = backend.lock;
    const on = lock?.enabled === true;
    const noPassword = lock === null ? 'pf.whyLoading' : on ? null : 'pf.whySetPassword';
    return [
        {
            id: 'passwordLock',
            label: 'pf.passwordLock',
            hint: 'pw.tips',
            dim: lock === null ? 'pf.whyLoading' : null,
            control: <Switch label={t('pf.passwordLock')} on={on} disabled={lock === null} onChange={() => ctx.openPassword(on ? 'reset' : 'new')} />,
        },
        {
            id: 'changePassword',
            label: 'pf.changePassword',
            dim: noPassword,
            control: <Button label={t('pf.change')} disabled={!on} onClick={() => ctx.openPassword('change')} />,
        },
        {
            id: 'lockNow',
            label: 'm.lockNow',
            hint: displayBinding('Mod+Alt+KeyL'),
            literalHint: true,
            dim: noPassword,
            control: <Button label={t('pf.lock')} className="pf-lock-now" disabled={!on} onClick={actions.lockNow} />,
        },
    ];
}

function autoImport(ctx: TabContext): Row[] {
    const { t, backend, actions } = ctx;
    const ai = backend.autoImport;
    const loading = ai === null ? 'pf.whyLoading' : null;
    return [
        {
            id: 'enableAutoImport',
            label: 'pf.enableAutoImport',
            hint: 'pf.autoImportInPlace',
            dim: loading,
            control: <Switch label={t('pf.enableAutoImport')} on={ai?.enabled === true} disabled={ai === null} onChange={() => void actions.toggleAutoImport()} />,
        },
        {
            id: 'monitorFolder',
            label: 'pf.selectAFolderToMonitor',
            dim: loading,
            control: <Button label={t('ex.choose')} disabled={ai === null} onClick={() => void actions.chooseAutoImportFolder()} />,
            block: ai && <p className="pf-hint pf-path">{ai.folder ?? t('pf.notChosen')}</p>,
        },
        {
            id: 'openFolder',
            label: 'pf.openTheFolder',
            dim: loading,
            control: <Button label={t('pf.open')} disabled={!ai || ai.folder === null} onClick={actions.openAutoImportFolder} />,
        },
    ];
}

export const SERVICE_TABS: Record<string, Tab> = {
    shortcuts: { id: 'shortcuts', rows: () => shortcuts() },
    download: {
        id: 'download',
        rows: (ctx) =>
            downloadRows({
                t: ctx.t,
                folders: ctx.folders,
                collect: ctx.backend.collect,
                appFolder: ctx.backend.appFolder,
                confirm: ctx.confirm,
                setConfirm: ctx.setConfirm,
                setFolder: ctx.actions.setCollectDir,
                revokeTokens: ctx.actions.revokeTokens,
            }),
    },
    password: { id: 'password', rows: password },
    autoimport: { id: 'autoimport', rows: autoImport },
    xmp: {
        id: 'xmp',
        rows: () => XMP_ROWS.map((r) => ({ ...r })),
        view: (ctx) => <XmpTab toast={ctx.toast} />,
    },
    assistant: {
        id: 'assistant',
        rows: (ctx) => [{ id: 'assistant', label: 'aiA.title', hint: 'aiA.intro', block: <AssistantSettings onToast={ctx.toast} /> }],
    },
    drive: {
        id: 'drive',
        rows: (ctx) =>
            driveRows({
                t: ctx.t,
                status: ctx.backend.drive,
                history: ctx.backend.driveHistory,
                signingOut: ctx.backend.signingOut,
                actions: ctx.actions,
            }),
    },
    dorsk: {
        id: 'dorsk',
        rows: (ctx) => [{ id: 'dorsk', label: 'dorsk.server', hint: 'dorsk.privacy', block: <DorskServerSettings toast={ctx.toast} showAlbums={ctx.onDorskAlbums} /> }],
    },
    guest: {
        id: 'guest',
        rows: (ctx) => [
            { id: 'guest', label: 'dorsk.brand.title', hint: 'dorsk.brand.hint', block: <DorskBrandSettings toast={ctx.toast} setUpFirst={() => ctx.showTab('dorsk')} /> },
        ],
    },
    licenses: { id: 'licenses', rows: () => [{ id: 'licenses', label: 'pf.licensesIntro' }], view: () => <LicensesTab /> },
};
