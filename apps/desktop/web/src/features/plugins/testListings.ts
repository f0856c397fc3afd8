// Listings as `list_plugins` answers them, for the plug-ins view's tests.
import type { PluginListing, PluginManifest } from './pluginRules';

export function manifest(over: Partial<PluginManifest> = {}): PluginManifest {
    return {
        id: 'demo.frames',
        name: 'Demo',
        version: '1.0.0',
        description: 'Draws frames',
        author: null,
        permissions: [],
        network: [],
        window: { entry: 'index.html', width: 400, height: 300 },
        inspector: null,
        ...over,
    };
}

export function listing(over: Partial<PluginListing> = {}, m: Partial<PluginManifest> = {}): PluginListing {
    return { manifest: manifest(m), dir: '/data/plugins/x', enabled: true, pinned: false, granted: true, needsReview: false, error: null, ...over };
}

export const BROKEN = listing({ enabled: false, granted: false, error: 'manifest.json: missing field `name`' }, { id: 'broken.one', name: 'Broken' });
export const REVIEW = listing({ enabled: false, granted: false, needsReview: true }, { id: 'review.one', name: 'Newer' });
export const OFF = listing({ enabled: false }, { id: 'off.one' });
export const INSPECTOR_ONLY = listing({}, { id: 'inspect.one', window: null, inspector: { entry: 'i.html', extensions: ['jpg', 'png'] } });
export const PINNED = listing({ pinned: true }, { id: 'pinned.one', name: 'Palette' });
