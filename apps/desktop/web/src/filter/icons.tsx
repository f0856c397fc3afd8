// The bar's icons, drawn on a 16-unit grid: outline normally, filled while a kind is active or
// its menu is open.
import type { ReactElement } from 'react';

const SHAPES: Record<string, ReactElement> = {
    BookmarkSimpleIcon: <path d="M4 2h8v12l-4-3-4 3z" />,
    FolderSimpleIcon: <path d="M1.5 3.5h5l1.5 2h6.5v7.5h-13z" />,
    RectangleIcon: <rect x="1.5" y="3.5" width="13" height="9" rx="1" />,
    StarIcon: <path d="M8 1.5l2 4.2 4.5.6-3.3 3.1.8 4.5L8 11.7l-4 2.2.8-4.5-3.3-3.1 4.5-.6z" />,
    FileCodeIcon: <path d="M3 1.5h6.5l3.5 3.5v9.5h-10z M6.5 8l-1.5 1.5 1.5 1.5 M9.5 8l1.5 1.5-1.5 1.5" />,
    CalendarBlankIcon: <path d="M2 3.5h12v10.5h-12z M2 6.5h12 M5 2v3 M11 2v3" />,
    RulerIcon: <path d="M1.5 10.5l9-9 4 4-9 9z M5 7l1.5 1.5 M7.5 4.5l1.5 1.5" />,
    ClockIcon: <path d="M8 1.5a6.5 6.5 0 1 0 0.01 0z M8 4.5v3.5l2.5 1.5" />,
    HardDrivesIcon: <path d="M2 2.5h12v5h-12z M2 8.5h12v5h-12z" />,
    ChatIcon: <path d="M2 2.5h12v8.5h-7l-3.5 3v-3h-1.5z" />,
    NoteIcon: <path d="M2.5 2.5h11v7l-4 4h-7z M9.5 13.5v-4h4" />,
    LinkSimpleIcon: <path d="M6 10l4-4 M7 4.5l1.5-1.5a2.8 2.8 0 0 1 4 4l-1.5 1.5 M9 11.5l-1.5 1.5a2.8 2.8 0 0 1-4-4l1.5-1.5" />,
    CameraIcon: <path d="M1.5 4.5h3l1.5-2h4l1.5 2h3v9h-13z M8 6.5a2.5 2.5 0 1 0 0.01 0z" />,
    ApertureIcon: <path d="M8 1.5a6.5 6.5 0 1 0 0.01 0z M8 1.5l2 6.5 M14.5 8l-6.5 2 M8 14.5l-2-6.5 M1.5 8l6.5-2" />,
    GaugeIcon: <path d="M1.5 11a6.5 6.5 0 0 1 13 0z M8 11l3-4" />,
    CrosshairIcon: <path d="M8 2a6 6 0 1 0 0.01 0z M8 0.5v4 M8 11.5v4 M0.5 8h4 M11.5 8h4" />,
    ChatDotsIcon: <path d="M2 2.5h12v8.5h-7l-3.5 3v-3h-1.5z M5 7h0.5 M8 7h0.5 M11 7h0.5" />,
    SparkleIcon: <path d="M8 1l1.5 5.5 5.5 1.5-5.5 1.5-1.5 5.5-1.5-5.5-5.5-1.5 5.5-1.5z" />,
    SelectionIcon: <path d="M2 2h3 M7 2h2 M11 2h3v3 M14 7v2 M14 11v3h-3 M9 14h-2 M5 14h-3v-3 M2 9v-2 M2 5v-3" />,
    ChatTextIcon: <path d="M2 2.5h12v8.5h-7l-3.5 3v-3h-1.5z M5 5.5h6 M5 8h4" />,
    PlusIcon: <path d="M8 2.5v11 M2.5 8h11" />,
    XIcon: <path d="M4 4l8 8 M12 4l-8 8" />,
    FloppyDiskIcon: <path d="M2 2h9.5l2.5 2.5v9.5h-12z M5 2v3.5h5v-3.5 M4.5 14v-4.5h7v4.5" />,
    LockIcon: <path d="M3 7.5h10v7h-10z M5 7.5v-2.5a3 3 0 0 1 6 0v2.5" />,
    LockOpenIcon: <path d="M3 7.5h10v7h-10z M5 7.5v-2.5a3 3 0 0 1 5.8-1" />,
    FunnelXIcon: <path d="M1.5 2.5h13l-5 6v5l-3-1.5v-3.5z M11 11l3 3 M14 11l-3 3" />,
};

export function FilterIcon({ name, filled = false, size = 14 }: { name: string; filled?: boolean; size?: number }) {
    const shape = SHAPES[name];
    if (!shape) return null;
    return (
        <svg
            className="fb-icon"
            width={size}
            height={size}
            viewBox="0 0 16 16"
            fill={filled ? 'currentColor' : 'none'}
            fillOpacity={filled ? 0.85 : undefined}
            stroke="currentColor"
            strokeWidth={1.3}
            strokeLinejoin="round"
            strokeLinecap="round"
            aria-hidden="true"
            data-icon={name}
            data-filled={filled || undefined}
        >
            {shape}
        </svg>
    );
}
