// An item window in serve mode: the page draws it as a panel with a title bar, with the item page
// inside, which speaks to the application with the item window's own session.
import { useMemo } from 'react';
import { PageWindowFrame, type PanelProps } from '../common/PageWindowFrame';
import { useT } from '../i18n';
import { transport } from '../transport';
import { ItemWindow, panelItemHost } from './ItemWindow';

export function ItemPanel({ window: w, area, z, onRaise }: PanelProps) {
    const t = useT();
    const host = useMemo(() => panelItemHost(transport().windowTransport!(w.base!)), [w.base]);
    return (
        <PageWindowFrame window={w} area={area} z={z} closeLabel={t('iw.close')} onRaise={onRaise} onClose={host.close}>
            {() => <ItemWindow host={host} />}
        </PageWindowFrame>
    );
}
