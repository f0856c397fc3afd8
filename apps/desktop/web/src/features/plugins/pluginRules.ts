// What the plug-ins view decides without touching anything: the listing as `list_plugins` answers
// it, which plug-ins may run, what a run does for each kind of listing, and the asks a manifest
// shows before it is trusted.

export interface WindowSpec {
    entry?: string;
    width?: number;
    height?: number;
    // Runs hidden in the background from start-up.
    service?: boolean;
}

export interface InspectorSpec {
    entry?: string;
    extensions?: string[];
    height?: number | null;
    multiSelect?: boolean;
}

export interface PluginManifest {
    id: string;
    name: string;
    version?: string;
    description?: string | null;
    author?: string | null;
    permissions?: string[];
    network?: string[];
    window?: WindowSpec | null;
    inspector?: InspectorSpec | null;
}

export interface PluginListing {
    manifest: PluginManifest;
    dir?: string;
    enabled: boolean;
    pinned: boolean;
    granted: boolean;
    needsReview: boolean;
    error: string | null;
}

// What the toolbar, its panel, the keys and the item menu use of the plug-ins.
export interface PluginController {
    plugins: readonly PluginListing[];
    run(p: PluginListing): void;
    pinterest(): void;
    install(): void;
    revealDir(): void;
    togglePin(p: PluginListing): void;
    toggleEnabled(p: PluginListing): void;
    openPermissions(p: PluginListing): void;
    askUninstall(p: PluginListing): void;
}

// What `stage_plugin_install` answers: the staged copy waits for a commit or a cancel.
export interface StagedInstall {
    stagingId: string;
    manifest: PluginManifest;
    // The installed version it replaces; "" when that one failed to load, null for a new id.
    replacesVersion: string | null;
}

export function isPluginUsable(p: PluginListing): boolean {
    return p.enabled && p.granted && !p.needsReview && !p.error;
}

// Whether the selection is worth sending: a window this view opened, or an inspector panel that
// may show.
export function isLive(plugins: readonly PluginListing[], running: ReadonlySet<string>): boolean {
    return running.size > 0 || plugins.some((p) => isPluginUsable(p) && !!p.manifest.inspector);
}

// The running set after a refresh: only what is still listed and usable stays.
export function keepRunning(running: ReadonlySet<string>, plugins: readonly PluginListing[]): Set<string> {
    const usable = new Set(plugins.filter(isPluginUsable).map((p) => p.manifest.id));
    return new Set([...running].filter((id) => usable.has(id)));
}

// The usable plug-ins that open a window: what the item menu and the viewer offer.
export function windowedPlugins(plugins: readonly PluginListing[]): PluginListing[] {
    return plugins.filter((p) => isPluginUsable(p) && !!p.manifest.window);
}

export type RunStep =
    | { kind: 'broken'; text: string }
    | { kind: 'review' }
    | { kind: 'off' }
    | { kind: 'inspector'; exts: string }
    | { kind: 'run' };

// What `run` does with a listing, tested in this order.
export function runStep(p: PluginListing): RunStep {
    if (p.error) return { kind: 'broken', text: `${p.manifest.name}: ${p.error}` };
    if (p.needsReview) return { kind: 'review' };
    if (!p.enabled) return { kind: 'off' };
    if (!p.manifest.window) return { kind: 'inspector', exts: (p.manifest.inspector?.extensions ?? []).join(', ') };
    return { kind: 'run' };
}

// What switching a listing on or off means.
export function toggleStep(p: PluginListing): 'off' | 'review' | 'on' {
    if (p.enabled) return 'off';
    if (!p.granted || p.needsReview) return 'review';
    return 'on';
}

// Approved: granted and nothing new to review; its review dialog offers revoking.
export function isApproved(p: PluginListing): boolean {
    return p.granted && !p.needsReview;
}

export function tileLetter(p: Pick<PluginListing, 'manifest'>): string {
    const first = [...(p.manifest.name ?? '').trim()][0];
    return first ? first.toUpperCase() : '?';
}

export function tileFontSize(size: number): number {
    return Math.round(size * 0.55);
}

export type PermissionEntry =
    | { kind: 'service' }
    | { kind: 'network'; origins: string[] }
    | { kind: 'permission'; name: string };

// The asks of a manifest in the order the list shows them: the background service first, then
// each permission in manifest order. Empty: the manifest asks for nothing.
export function permissionEntries(m: PluginManifest): PermissionEntry[] {
    const out: PermissionEntry[] = [];
    if (m.window?.service) out.push({ kind: 'service' });
    const network = m.network ?? [];
    for (const name of m.permissions ?? []) {
        if (name === 'network' && network.length > 0) out.push({ kind: 'network', origins: network.map(originShown) });
        else out.push({ kind: 'permission', name });
    }
    return out;
}

// An origin as the list shows it: without its scheme.
export function originShown(origin: string): string {
    return origin.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');
}

// The Pinterest window takes at most this many items.
export const PINTEREST_MAX_ITEMS = 20;
