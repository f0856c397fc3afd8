// What a manifest asks for before it is trusted.
import { Fragment } from 'react';
import { useT } from '../../i18n';
import { permissionEntries, type PluginManifest } from './pluginRules';

export function PluginPermissionList({ manifest }: { manifest: PluginManifest }) {
    const t = useT();
    const entries = permissionEntries(manifest);
    if (entries.length === 0) return <div className="modal-muted plg-no-perms">{t('plugin.noPerms')}</div>;
    return (
        <div className="plg-perms">
            <div className="plg-perms-label">{t('plugin.requests')}</div>
            <ul className="plg-perm-list">
                {entries.map((e, i) => {
                    if (e.kind === 'service') return <li key={i}>{t('plugin.permService')}</li>;
                    if (e.kind === 'permission') return <li key={i}>{t(`perm.${e.name}`)}</li>;
                    return (
                        <li key={i} className="plg-perm-network">
                            {t('plugin.permNetwork')}{' '}
                            {e.origins.map((o, j) => (
                                <Fragment key={j}>
                                    {j > 0 && ', '}
                                    <b>{o}</b>
                                </Fragment>
                            ))}
                            <div className="plg-warning">{t('plugin.photosLeave')}</div>
                        </li>
                    );
                })}
            </ul>
        </div>
    );
}
