// A pin window in serve mode: the page draws it as a panel above its other windows, with the pin
// page inside, which speaks to the application with the pin window's own session.
import { useMemo } from 'react';
import { PageWindowFrame, type PanelControls, type PanelProps } from '../../common/PageWindowFrame';
import { useT } from '../../i18n';
import { transport, type Transport } from '../../transport';
import { PinWindow } from './PinWindow';
import { panelPinHost } from './pinWindow';

function PinBody({ t, controls }: { t: Transport; controls: PanelControls }) {
    const host = useMemo(() => panelPinHost(t, controls), [t, controls]);
    return <PinWindow host={host} />;
}

export function PinPanel({ window: w, area, z, onRaise }: PanelProps) {
    const tr = useT();
    const t = useMemo(() => transport().windowTransport!(w.base!), [w.base]);
    return (
        <PageWindowFrame
            window={w}
            area={area}
            z={z}
            closeLabel={tr('pin.close')}
            onRaise={onRaise}
            onClose={() => void t.windowOp('close').catch(() => {})}
        >
            {(controls) => <PinBody t={t} controls={controls} />}
        </PageWindowFrame>
    );
}
