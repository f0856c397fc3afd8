// Small line icons drawn in the text colour where a symbol stands in a label. Our own paths, not
// emoji or symbol characters, which many Linux systems have no font for and draw as boxes.
const PATHS = {
    // A push-pin, tilted.
    pin: 'M9.6 1.6l4.8 4.8-1.5.7-2.6 2.6.3 2.9-1.1 1.1-2.5-2.5L3.3 15 2 13.7l3.7-3.7-2.5-2.5 1.1-1.1 2.9.3 2.6-2.6z',
    folder: 'M1.8 3.5h4.4l1.5 1.6h6.5v7.4H1.8z',
    // Crop marks.
    crop: 'M4.5 1.5v10h10M1.5 4.5h10v10',
} as const;

export type GlyphName = keyof typeof PATHS;

export function Glyph({ name, size = 14, className }: { name: GlyphName; size?: number; className?: string }) {
    return (
        <svg
            className={className ? `glyph ${className}` : 'glyph'}
            width={size}
            height={size}
            viewBox="0 0 16 16"
            aria-hidden="true"
            fill="none"
            stroke="currentColor"
            strokeWidth={1.4}
            strokeLinejoin="round"
            strokeLinecap="round"
            style={{ verticalAlign: '-2px', flex: 'none' }}
        >
            <path d={PATHS[name]} />
        </svg>
    );
}
