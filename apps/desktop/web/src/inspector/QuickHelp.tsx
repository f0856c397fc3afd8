// The "?" popover: the main keys, the privacy note and the ways to more help.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { useFitInWindow } from '../common/placement';
import { useT } from '../i18n';
import { displayBinding } from '../shortcuts/registry';
import { transport } from '../transport';

const ROWS: [string, string][] = [
    ['Space', 'help.quickLook'],
    ['Enter', 'help.open'],
    ['1–5', 'help.rate'],
    ['T', 'help.tag'],
    [displayBinding('Mod+KeyF'), 'help.search'],
    ['F5', 'help.presentation'],
    [displayBinding('Mod+Alt+KeyG'), 'help.grayscale'],
];

function supportLink(): string {
    try {
        return transport().supportLink();
    } catch {
        return '';
    }
}

export function QuickHelp({
    onOpenPreferences,
    onOpenGuides,
}: {
    onOpenPreferences: (tab: 'shortcuts' | 'general') => void;
    onOpenGuides?: () => void;
}) {
    const t = useT();
    const [open, setOpen] = useState(false);
    const ref = useRef<HTMLDivElement>(null);
    const pop = useRef<HTMLDivElement>(null);
    useFitInWindow(() => pop.current, [open]);
    useEffect(() => {
        if (!open) return;
        const onPress = (e: MouseEvent) => {
            if (!ref.current?.contains(e.target as Node)) setOpen(false);
        };
        const onKey = (e: KeyboardEvent) => {
            if (e.key === 'Escape') setOpen(false);
        };
        document.addEventListener('mousedown', onPress, true);
        document.addEventListener('keydown', onKey, true);
        return () => {
            document.removeEventListener('mousedown', onPress, true);
            document.removeEventListener('keydown', onKey, true);
        };
    }, [open]);
    const entry = (key: string, run: () => void, hint?: string) => (
        <button
            type="button"
            className="ins-help-entry"
            data-entry={key}
            onClick={() => {
                setOpen(false);
                run();
            }}
        >
            <span>{t(key)}</span>
            {hint && <kbd>{hint}</kbd>}
        </button>
    );
    const link = supportLink();
    return (
        <div className="ins-help" ref={ref}>
            <button type="button" className="ins-help-btn" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
                ?
            </button>
            {open && (
                <div ref={pop} className="ins-help-pop" role="dialog" aria-label={t('help.title')}>
                    <h4>{t('help.title')}</h4>
                    <dl>
                        {ROWS.map(([keys, text]) => (
                            <div key={text} className="ins-help-row">
                                <dt>
                                    <kbd>{keys}</kbd>
                                </dt>
                                <dd>{t(text)}</dd>
                            </div>
                        ))}
                    </dl>
                    <p className="ins-help-privacy">{t('help.privacy')}</p>
                    {onOpenGuides && entry('help.guides', onOpenGuides)}
                    {entry('help.shortcuts', () => onOpenPreferences('shortcuts'))}
                    {entry('help.preferences', () => onOpenPreferences('general'), displayBinding('Mod+Comma'))}
                    {link !== '' && entry('help.support', () => void api.openUrl({ url: link }).catch(() => {}))}
                    {entry('help.logs', () => void api.openLogFolder().catch(() => {}))}
                </div>
            )}
        </div>
    );
}
