// The bell of the sidebar header and the notification centre it opens.
import { useEffect, useRef, useState } from 'react';
import { dropDownUnder } from '../common/placement';
import { usePopoverClose } from '../common/usePopoverClose';
import { useT } from '../i18n';
import { noticeAge, noticeText, notices, unreadCount, useNotices, type Notice, type NoticeStore } from './store';
import './notifications.css';

// Ages are redrawn while the centre is open.
const AGE_TICK_MS = 30000;

export interface NotificationBellProps {
    store?: NoticeStore;
}

export function NotificationBell({ store = notices }: NotificationBellProps) {
    const t = useT();
    const state = useNotices(store);
    const [open, setOpen] = useState(false);
    const bell = useRef<HTMLButtonElement>(null);
    const unread = unreadCount(state);
    const title = unread > 0 ? t('nc.titleUnread', { n: unread }) : t('nc.title');
    return (
        <>
            <button
                ref={bell}
                type="button"
                className={`nc-bell${open ? ' on' : ''}`}
                title={title}
                aria-label={title}
                aria-expanded={open}
                onClick={() => setOpen((o) => !o)}
            >
                <BellIcon />
                {unread > 0 && <span className="nc-dot" />}
            </button>
            {open && <Centre store={store} at={dropDownUnder(bell.current)} close={() => setOpen(false)} />}
        </>
    );
}

function Centre({ store, close, at }: { store: NoticeStore; close: () => void; at?: { left: number; top: number } }) {
    const t = useT();
    const state = useNotices(store);
    // A press on the bell is the bell's own toggle.
    const box = usePopoverClose(close, '.nc-bell');
    const [now, setNow] = useState(() => Date.now());

    const count = state.entries.length;
    useEffect(() => store.markSeen(), [store, count]);

    useEffect(() => {
        const timer = setInterval(() => setNow(Date.now()), AGE_TICK_MS);
        return () => clearInterval(timer);
    }, []);

    const run = (entry: Notice) => {
        close();
        entry.action?.run();
    };

    return (
        <div ref={box} className="nc popover" role="dialog" aria-label={t('nc.title')} style={at}>
            <div className="nc-head">
                <span className="nc-title">{t('nc.title')}</span>
                <button type="button" className="nc-clear" disabled={count === 0} onClick={() => store.clearAll()}>
                    {t('nc.clearAll')}
                </button>
            </div>
            <div className="nc-body">
                {count === 0 ? (
                    <div className="nc-empty">{t('nc.empty')}</div>
                ) : (
                    state.entries.map((e) => (
                        <div key={e.id} className={`nc-row${e.error ? ' err' : ''}`} data-id={e.id}>
                            <span className="nc-icon" aria-hidden="true">
                                {e.error ? '!' : 'i'}
                            </span>
                            <div className="nc-main">
                                <div className="nc-text">{noticeText(e)}</div>
                                <div className="nc-age">{noticeAge(e.at, now, t)}</div>
                                {e.action && (
                                    <button type="button" className="nc-action" onClick={() => run(e)}>
                                        {e.action.label}
                                    </button>
                                )}
                            </div>
                            <button
                                type="button"
                                className="nc-remove"
                                title={t('nc.remove')}
                                aria-label={t('nc.remove')}
                                onClick={() => store.remove(e.id)}
                            >
                                ×
                            </button>
                        </div>
                    ))
                )}
            </div>
        </div>
    );
}

function BellIcon() {
    return (
        <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
            <path
                d="M8 1.5a4.5 4.5 0 0 0-4.5 4.5v2.6L2 11v1h12v-1l-1.5-2.4V6A4.5 4.5 0 0 0 8 1.5Zm-1.8 11.5a1.8 1.8 0 0 0 3.6 0Z"
                fill="currentColor"
            />
        </svg>
    );
}
