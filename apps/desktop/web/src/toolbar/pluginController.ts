// What the toolbar, the keys and the item menu use of the plug-ins: the installed list and the
// operations on it. Until the plug-in views exist the window holds the stand-in below, which
// lists nothing and answers every operation with "not available".
import { translate } from '../i18n';
import { errorToastText } from '../model/toasts';

export interface PluginManifest {
    id: string;
    name: string;
    version?: string;
    description?: string;
    window?: unknown;
    inspector?: unknown;
}

export interface PluginInfo {
    manifest: PluginManifest;
    enabled: boolean;
    granted: boolean;
    needsReview: boolean;
    error: string | null;
    pinned: boolean;
}

export interface PluginController {
    // False for the stand-in: the panel then offers only what works without plug-ins.
    available: boolean;
    plugins: readonly PluginInfo[];
    run(p: PluginInfo): void;
    pinterest(): void;
    install(): void;
    revealDir(): void;
    togglePin(p: PluginInfo): void;
    toggleEnabled(p: PluginInfo): void;
    openPermissions(p: PluginInfo): void;
    askUninstall(p: PluginInfo): void;
}

export const NOT_AVAILABLE = 'not available';

export function isUsable(p: PluginInfo): boolean {
    return p.enabled && p.granted && !p.needsReview && !p.error;
}

export function tileLetter(p: PluginInfo): string {
    const first = [...(p.manifest.name ?? '').trim()][0];
    return first ? first.toUpperCase() : '?';
}

export function unavailablePluginController(toast: (text: string) => void): PluginController {
    const refuse = (key: string) => () => toast(errorToastText(key, NOT_AVAILABLE));
    return {
        available: false,
        plugins: [],
        run: (p) => toast(`${translate('plugin.runFail', { name: p.manifest.name })}: ${NOT_AVAILABLE}`),
        pinterest: refuse('pinterest.openFail'),
        install: refuse('plugin.installFail'),
        revealDir: refuse('plugin.dirFail'),
        togglePin: refuse('plugin.pinFail'),
        toggleEnabled: refuse('plugin.onFail'),
        openPermissions: refuse('plugin.permFail'),
        askUninstall: refuse('plugin.uninstallFail'),
    };
}
