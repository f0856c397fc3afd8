// The preferences dialog's "Open Source" tab: the notices the program carries, shown unchanged.
import { useEffect, useState } from 'react';
import { useT } from '../i18n';
import { api } from '../api/api';

type Shown = { kind: 'wait' } | { kind: 'fail'; err: string } | { kind: 'text'; text: string };

export function LicensesTab() {
    const t = useT();
    const [shown, setShown] = useState<Shown>({ kind: 'wait' });

    useEffect(() => {
        let open = true;
        // A plain call: the notices belong to no library, so no `lib` goes with it. An answer
        // that comes after the tab was left is dropped.
        api.thirdPartyNotices().then(
                (text) => open && setShown({ kind: 'text', text: typeof text === 'string' ? text : '' }),
                (err) => open && setShown({ kind: 'fail', err: typeof err === 'string' ? err : String(err) }),
            );
        return () => {
            open = false;
        };
    }, []);

    return (
        <section className="pf-section">
            <h3 className="pf-label">{t('pf.licensesIntro')}</h3>
            {shown.kind === 'wait' && <p className="pf-hint">…</p>}
            {shown.kind === 'fail' && <p className="lib-err">{t('pf.licensesFail', { err: shown.err })}</p>}
            {shown.kind === 'text' && (
                <pre className="pf-notices" tabIndex={0}>
                    {shown.text}
                </pre>
            )}
        </section>
    );
}
