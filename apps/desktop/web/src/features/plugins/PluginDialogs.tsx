// The plug-in dialogs over the shared modal: install, permission review and uninstall. One at a
// time, as the controller holds it.
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { transport } from '../../transport';
import { PluginPermissionList } from './PluginPermissionList';
import { PluginSummary } from './PluginSummary';
import { isApproved } from './pluginRules';
import type { PluginsModel } from './usePlugins';
import './plugins.css';

// In a browser the browser's own tools still reach past the frame: said wherever a plug-in is
// granted.
function BrowserNote() {
    const t = useT();
    return transport().kind === 'http' ? <div className="plg-warning" data-note="browser">{t('plugin.browserNote')}</div> : null;
}

export function PluginDialogs({ controller: c }: { controller: Pick<PluginsModel, 'dialog' | 'closeDialog' | 'confirmInstall' | 'cancelInstall' | 'confirmReview' | 'confirmUninstall'> }) {
    const t = useT();
    const d = c.dialog;
    if (d === null) return null;

    if (d.kind === 'install') {
        const m = d.staged.manifest;
        return (
            <Modal title={t('plugin.installTitle', { name: m.name })} onClose={c.cancelInstall} width={440}>
                <div className="plg-dialog" data-dialog="plugin-install">
                    <PluginSummary manifest={m} />
                    {d.staged.replacesVersion ? <div className="modal-muted">{t('plugin.updateFrom', { v: d.staged.replacesVersion })}</div> : null}
                    <PluginPermissionList manifest={m} />
                    <div className="plg-warning">{t('plugin.trustInstall')}</div>
                    <BrowserNote />
                    <div className="modal-foot">
                        <button type="button" className="btn" onClick={c.cancelInstall}>
                            {t('common.cancel')}
                        </button>
                        <button type="button" className="btn primary" autoFocus onClick={c.confirmInstall}>
                            {t('plugin.allow')}
                        </button>
                    </div>
                </div>
            </Modal>
        );
    }

    const p = d.plugin;
    if (d.kind === 'uninstall')
        return (
            <Modal title={t('plugin.uninstallTitle', { name: p.manifest.name })} onClose={c.closeDialog} width={400}>
                <div className="plg-dialog" data-dialog="plugin-uninstall">
                    <div className="modal-muted">{t('plugin.uninstallNote')}</div>
                    <div className="modal-foot">
                        <button type="button" className="btn" onClick={c.closeDialog}>
                            {t('common.cancel')}
                        </button>
                        <button type="button" className="btn danger" onClick={() => c.confirmUninstall(p)}>
                            {t('plugin.uninstall')}
                        </button>
                    </div>
                </div>
            </Modal>
        );

    const approved = isApproved(p);
    return (
        <Modal title={t('plugin.permsOf', { name: p.manifest.name })} onClose={c.closeDialog} width={440}>
            <div className="plg-dialog" data-dialog="plugin-review">
                <PluginSummary manifest={p.manifest} />
                <PluginPermissionList manifest={p.manifest} />
                {approved ? (
                    <>
                        <div className="modal-muted">{t('plugin.revokeNote')}</div>
                        <div className="modal-foot">
                            <button type="button" className="btn" onClick={c.closeDialog}>
                                {t('plugin.close')}
                            </button>
                            <button type="button" className="btn danger" onClick={() => c.confirmReview(p, false)}>
                                {t('plugin.revoke')}
                            </button>
                        </div>
                    </>
                ) : (
                    <>
                        <div className="plg-warning">{t('plugin.trustEnable')}</div>
                        <BrowserNote />
                        <div className="modal-foot">
                            <button type="button" className="btn" onClick={c.closeDialog}>
                                {t('common.cancel')}
                            </button>
                            <button type="button" className="btn primary" autoFocus onClick={() => c.confirmReview(p, true)}>
                                {t('plugin.allow')}
                            </button>
                        </div>
                    </>
                )}
            </div>
        </Modal>
    );
}
