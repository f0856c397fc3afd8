// The application's logo, drawn at 64 px and shown wherever a library has no icon of its own.
export function AppLogo({ size = 18 }: { size?: number }) {
    return (
        <svg className="app-logo" width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
            <rect x="2" y="2" width="60" height="60" rx="14" fill="var(--accent-fill, #7A62D6)" />
            <path d="M12 46 26 28l9 11 6-7 11 14Z" fill="#fff" opacity="0.92" />
            <circle cx="44" cy="20" r="5" fill="#fff" opacity="0.92" />
        </svg>
    );
}

export function LibraryIcon({ icon, size = 18 }: { icon?: string; size?: number }) {
    if (typeof icon === 'string' && icon.startsWith('data:image/'))
        return <img className="lib-icon" src={icon} width={size} height={size} alt="" />;
    return <AppLogo size={size} />;
}
