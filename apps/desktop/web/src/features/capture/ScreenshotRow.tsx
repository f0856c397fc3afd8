// The capture row of the preferences' Shortcuts tab: where captures go, the global shortcut's
// switch and a button that captures an area now.
import { useEffect, useState } from 'react';
import { api } from '../../api/api';
import { useT } from '../../i18n';
import { captureErrorText, errorText, loadAppFolderName } from './captureErrors';
import './capture.css';

interface Info {
    supported: boolean;
    shortcut: boolean;
    dir: string;
}

function infoOf(answer: unknown): Info | null {
    const a = answer as Partial<Info> | null;
    if (!a || typeof a !== 'object') return null;
    return {
        supported: a.supported === true,
        shortcut: a.shortcut === true,
        dir: typeof a.dir === 'string' ? a.dir : '',
    };
}

// `keyLabel` is the shortcut as the host shows it (Ctrl+Alt+E here).
export function ScreenshotRow({ keyLabel }: { keyLabel: string }) {
    const t = useT();
    const [info, setInfo] = useState<Info | null>(null);
    const [message, setMessage] = useState('');
    const [busy, setBusy] = useState(false);

    // Loaded once each time the preferences open (the row mounts with them).
    useEffect(() => {
        let live = true;
        void loadAppFolderName();
        api.screenshotInfo().then(
            (answer) => live && setInfo(infoOf(answer)),
            (err) => live && setMessage(t('ss.err', { err: errorText(err) })),
        );
        return () => {
            live = false;
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);

    const supported = info ? info.supported : true;
    const toggle = () => {
        if (!info) return;
        setMessage('');
        api.screenshotShortcutSet({ on: !info.shortcut }).then(
            (on) => setInfo({ ...info, shortcut: on === true }),
            (err) => setMessage(t('ss.err', { err: errorText(err) })),
        );
    };
    const captureNow = () => {
        setMessage('');
        setBusy(true);
        api.screenshotCapture({ mode: 'area' }).then(
            () => setBusy(false),
            (err) => {
                setBusy(false);
                setMessage(captureErrorText(err, t));
            },
        );
    };

    return (
        <div className={supported ? 'ss-row' : 'ss-row dimmed'} aria-disabled={!supported}>
            <div className="ss-label">
                <span>{t('ss.captureArea')}</span>
                {info && info.dir !== '' && <span className="ss-hint">{t('ss.dirHint', { dir: info.dir })}</span>}
                {!supported && <span className="ss-why">{t('pf.whyUnsupported')}</span>}
            </div>
            <kbd className="ss-key">{keyLabel}</kbd>
            <button
                type="button"
                role="switch"
                className="ss-switch"
                aria-checked={info?.shortcut ?? false}
                aria-label={t('ss.captureArea')}
                disabled={!info || !supported}
                onClick={toggle}
            />
            <button type="button" className="ss-capture" disabled={!supported || busy} onClick={captureNow}>
                {t('ss.captureNow')}
            </button>
            {message !== '' && (
                <div className="ss-message" role="alert">
                    {message}
                </div>
            )}
        </div>
    );
}
