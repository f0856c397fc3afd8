// Numbers, byte sizes and dates as every view shows them: en-US digit grouping whatever the interface
// language, so counts read the same in both dictionaries.
const grouping = new Intl.NumberFormat('en-US');

// 1001 → "1,001".
export function formatCount(n: number): string {
    return grouping.format(n);
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

// Steps of `base` (1024 unless asked otherwise) up to TB: whole bytes as they are, larger units
// with `decimals` decimals; 0, less, or a value that is not finite reads "0 B".
export function formatBytes(bytes: number, base = 1024, decimals = 2): string {
    if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
    let value = bytes;
    let unit = 0;
    while (value >= base && unit < UNITS.length - 1) {
        value /= base;
        unit++;
    }
    return unit === 0 ? `${value} B` : `${value.toFixed(decimals)} ${UNITS[unit]}`;
}

const two = (n: number) => String(n).padStart(2, '0');

// The one date form of the views, in local time with two-digit fields: "2024/03/07".
export function formatDay(ms: number): string {
    const d = new Date(ms);
    return `${d.getFullYear()}/${two(d.getMonth() + 1)}/${two(d.getDate())}`;
}

// With the time of day: "2024/03/07 09:05".
export function formatDateTime(ms: number): string {
    const d = new Date(ms);
    return `${formatDay(ms)} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
