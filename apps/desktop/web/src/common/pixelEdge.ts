// The longest-edge field of the convert and export forms, in pixels.
const EDGE_MIN = 16;
const EDGE_MAX = 20000;

// The pixel field's value once the user leaves it: digits only, 16 to 20000, empty as 16.
export function clampEdge(text: string): number {
    const digits = text.replace(/\D/g, '');
    if (digits === '') return EDGE_MIN;
    return Math.min(EDGE_MAX, Math.max(EDGE_MIN, Number(digits)));
}
