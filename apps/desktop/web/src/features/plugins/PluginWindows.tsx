// A plug-in window in serve mode: a browser tab opens no windows, so the page draws it as a panel
// around a sandboxed frame of the plug-in's page (a service's panel stays hidden). Its close
// button closes the window in the application.
import { PageWindowFrame, type PanelProps } from '../../common/PageWindowFrame';
import { useT } from '../../i18n';
import { transport } from '../../transport';
import { PluginFrame } from './PluginFrame';
import './plugins.css';

export function PluginWindow({ window: w, area, z, onRaise }: PanelProps) {
    const t = useT();
    return (
        <PageWindowFrame
            window={w}
            area={area}
            z={z}
            closeLabel={t('plugin.closeWindow')}
            onRaise={onRaise}
            onClose={() => void transport().pluginClose?.(w.label).catch(() => {})}
        >
            {() => <PluginFrame label={w.label} src={w.src ?? ''} title={w.title} />}
        </PageWindowFrame>
    );
}
