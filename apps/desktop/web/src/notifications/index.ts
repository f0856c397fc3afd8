// The notification centre: its store (fed by the window's toasts) and the bell that opens it.
export { NotificationBell, type NotificationBellProps } from './NotificationBell';
export {
    notices,
    createNoticeStore,
    useNotices,
    isErrorText,
    noticeAge,
    noticeText,
    unreadCount,
    MAX_NOTICES,
    NOTICES_KEY,
    SEEN_KEY,
    type Notice,
    type NoticeAction,
    type NoticeState,
    type NoticeStore,
} from './store';
