// The sidebar's icon set: the forty folder icons a folder may carry, the eight folder colours,
// and the few icons of system entries, sources and buttons. All our own drawings.
import { useId, type ReactElement } from 'react';
import { FOLDER_SHAPES } from './folderShapes';

export const FOLDER_ICON_NAMES = [
    'Folder',
    'Image',
    'Camera',
    'Film',
    'Video',
    'Clapperboard',
    'Star',
    'Heart',
    'Gem',
    'Crown',
    'Sparkles',
    'Shirt',
    'Users',
    'Baby',
    'Cake',
    'PartyPopper',
    'Gift',
    'Wine',
    'Utensils',
    'Coffee',
    'Flower2',
    'Leaf',
    'Trees',
    'Mountain',
    'Sun',
    'Plane',
    'Car',
    'MapPin',
    'Globe',
    'Home',
    'Building2',
    'Landmark',
    'Briefcase',
    'Archive',
    'Layers',
    'Bookmark',
    'Flag',
    'Award',
    'Palette',
    'Music',
] as const;
export type FolderIconName = (typeof FOLDER_ICON_NAMES)[number];

export const FOLDER_COLORS = {
    red: '#ff6667',
    orange: '#ffaa33',
    yellow: '#f2d918',
    green: '#7ee517',
    aqua: '#30f2d2',
    blue: '#1abaff',
    purple: '#daa6ff',
    pink: '#ff99dd',
} as const;
export type FolderColor = keyof typeof FOLDER_COLORS;

// A stored icon name, or null when absent or not one of the forty.
export function folderIconName(name: unknown): FolderIconName | null {
    return typeof name === 'string' && (FOLDER_ICON_NAMES as readonly string[]).includes(name) ? (name as FolderIconName) : null;
}

export function folderColor(color: unknown): string | null {
    return typeof color === 'string' && Object.prototype.hasOwnProperty.call(FOLDER_COLORS, color)
        ? FOLDER_COLORS[color as FolderColor]
        : null;
}

export interface SvgProps {
    size?: number;
    filled?: boolean;
    color?: string | null;
    children: ReactElement | ReactElement[];
    name: string;
}

// The frame every sidebar icon is drawn in.
export function Svg({ size = 16, filled = false, color, children, name }: SvgProps) {
    return (
        <svg
            className="sb-icon"
            width={size}
            height={size}
            viewBox="0 0 24 24"
            fill={filled ? 'currentColor' : 'none'}
            fillOpacity={filled ? 0.3 : undefined}
            stroke="currentColor"
            strokeWidth={1.7}
            strokeLinecap="round"
            strokeLinejoin="round"
            aria-hidden="true"
            focusable="false"
            data-icon={name}
            style={color ? { color } : undefined}
        >
            {children}
        </svg>
    );
}

const FOLDER_STAR = (
    <>
        {FOLDER_SHAPES.Folder}
        <path d="M12 10.2l1 2 2.2.3-1.6 1.5.4 2.2-2-1-2 1 .4-2.2-1.6-1.5 2.2-.3z" />
    </>
);

export interface FolderIconProps {
    // The stored icon name; null, absent or unknown shows the kind's default.
    name?: string | null;
    // A label colour name ("red" …) tinting the icon; unknown names leave it untinted.
    color?: string | null;
    kind?: 'vfolder' | 'smart';
    filled?: boolean;
    size?: number;
}

// A virtual folder (plain folder by default) or a smart folder (folder with a star by default).
export function FolderIcon({ name, color, kind = 'vfolder', filled, size }: FolderIconProps) {
    const known = folderIconName(name);
    const shape = known ? FOLDER_SHAPES[known] : kind === 'smart' ? FOLDER_STAR : FOLDER_SHAPES.Folder;
    return (
        <Svg size={size} filled={filled} color={folderColor(color)} name={known ?? (kind === 'smart' ? 'FolderStar' : 'Folder')}>
            {shape}
        </Svg>
    );
}

const TAG_PATH = 'M3 4.5v6.2a1.5 1.5 0 0 0 .4 1l8.8 8.9a1.5 1.5 0 0 0 2.1 0l6.2-6.2a1.5 1.5 0 0 0 0-2.1l-8.8-8.9a1.5 1.5 0 0 0-1-.4h-6.2a1.5 1.5 0 0 0-1.5 1.5z';

// The tag with a diagonal stroke; the stroke is cut out of the filled tag so it stays legible.
function UntaggedShape({ filled }: { filled: boolean }) {
    const id = useId();
    return (
        <>
            <mask id={id}>
                <rect x="0" y="0" width="24" height="24" fill="white" />
                <path d="M3 3l18 18" stroke="black" strokeWidth={4.5} />
            </mask>
            <g mask={`url(#${id})`}>
                <path d={TAG_PATH} fill={filled ? 'currentColor' : 'none'} />
                <circle cx="7.5" cy="7.5" r="1.2" />
            </g>
            <path d="M3 3l18 18" />
        </>
    );
}

const SHAPES: Record<string, ReactElement> = {
    ImagesSquareIcon: (
        <>
            <rect x="6" y="6" width="15" height="15" rx="2" />
            <path d="M3 16.5v-12a1.5 1.5 0 0 1 1.5-1.5h12M21 16l-4-4-7 7.5" />
            <circle cx="11" cy="10.5" r="1.3" />
        </>
    ),
    FolderDashedIcon: (
        <path
            d="M3 6.5a1.5 1.5 0 0 1 1.5-1.5h4.5l2 2.5h8.5a1.5 1.5 0 0 1 1.5 1.5v8.5a1.5 1.5 0 0 1-1.5 1.5h-15a1.5 1.5 0 0 1-1.5-1.5z"
            strokeDasharray="2.6 2.2"
        />
    ),
    ClockCounterClockwiseIcon: (
        <>
            <path d="M12 7.5v4.5l3.5 2M6.5 9.5h-3.5v-3.5" />
            <path d="M6.3 17.7a8 8 0 1 0 0-11.4l-3.3 3.2" />
        </>
    ),
    ShuffleIcon: <path d="M3 7h3.5c4.5 0 6.5 10 11 10h3.5M18 14l3 3-3 3M3 17h3.5c1.5 0 2.8-1 3.8-2.5M14 9.5c1-1.5 2.2-2.5 3.5-2.5h3.5M18 4l3 3-3 3" />,
    UserCheckIcon: (
        <>
            <circle cx="9" cy="8" r="4" />
            <path d="M2.5 20a6.5 6.5 0 0 1 13 0M16 11.5l2 2 4-4" />
        </>
    ),
    TagIcon: (
        <>
            <path d={TAG_PATH} />
            <circle cx="7.5" cy="7.5" r="1.2" />
        </>
    ),
    TrashIcon: <path d="M3.5 6h17M9 6v-2a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2M5.5 6l1 14a1.5 1.5 0 0 0 1.5 1.5h8a1.5 1.5 0 0 0 1.5-1.5l1-14M10 10.5v6.5M14 10.5v6.5" />,
    HardDriveIcon: (
        <>
            <rect x="2.5" y="13" width="19" height="7" rx="2" />
            <path d="M4.5 13l2.5-8h10l2.5 8M17 16.5h.01" />
        </>
    ),
    LinkIcon: <path d="M9.5 14.5l5-5M10.5 6l1.5-1.5a4 4 0 0 1 5.6 5.6l-1.5 1.5M13.5 18l-1.5 1.5a4 4 0 0 1-5.6-5.6l1.5-1.5" />,
    PlugsIcon: <path d="M3 21l3-3M21 3l-3 3M7.5 9.5l7 7M6 11l-1 1a4 4 0 0 0 5.6 5.6l1-1M18 13l1-1a4 4 0 0 0-5.6-5.6l-1 1M11 4.5l1.5 1.5M18 11.5l1.5 1.5M4 4l16 16" />,
    FolderSimpleIcon: FOLDER_SHAPES.Folder,
    PlusIcon: <path d="M12 5v14M5 12h14" />,
    SidebarIcon: (
        <>
            <rect x="3" y="4" width="18" height="16" rx="2" />
            <path d="M9 4v16" />
        </>
    ),
    CaretRightIcon: <path d="M9.5 6l6 6-6 6" />,
    CaretDownIcon: <path d="M6 9.5l6 6 6-6" />,
};

export const SYSTEM_ICONS: Record<string, string> = {
    all: 'ImagesSquareIcon',
    uncategorized: 'FolderDashedIcon',
    untagged: 'UntaggedIcon',
    recent: 'ClockCounterClockwiseIcon',
    random: 'ShuffleIcon',
    dorsking: 'UserCheckIcon',
    allTags: 'TagIcon',
    trash: 'TrashIcon',
};

// Any icon of the set by name (the system entries', sources', buttons'); unknown names draw nothing.
export function SidebarIcon({ name, filled = false, size }: { name: string; filled?: boolean; size?: number }) {
    if (name === 'UntaggedIcon')
        return (
            <Svg size={size} name={name}>
                <UntaggedShape filled={filled} />
            </Svg>
        );
    const shape = SHAPES[name];
    if (!shape) return null;
    return (
        <Svg size={size} filled={filled} name={name}>
            {shape}
        </Svg>
    );
}
