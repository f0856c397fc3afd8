// The toolbar's line icons, drawn in the text colour; a filled one marks an open panel.
export function Icon({ d, filled = false }: { d: string; filled?: boolean }) {
    return (
        <svg className={`tb-icon${filled ? ' filled' : ''}`} viewBox="0 0 16 16" aria-hidden="true">
            <path d={d} />
        </svg>
    );
}
