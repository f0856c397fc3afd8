// The padlock of the icon set, drawn in the current text colour.
export function LockIcon({ size = 16 }: { size?: number }) {
    return (
        <svg width={size} height={size} viewBox="0 0 24 24" fill="none" aria-hidden="true" focusable="false">
            <rect x="5" y="10.5" width="14" height="10" rx="2.2" fill="currentColor" />
            <path d="M8 10.5V7.5a4 4 0 0 1 8 0v3" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
        </svg>
    );
}
