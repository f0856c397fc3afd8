// A plug-in's square tile: the first letter of its name.
import { tileFontSize, tileLetter, type PluginListing } from './pluginRules';
import './plugins.css';

export function PluginTile({ listing, size = 18 }: { listing: Pick<PluginListing, 'manifest'>; size?: number }) {
    return (
        <span className="plg-tile" style={{ width: size, height: size, fontSize: tileFontSize(size) }}>
            {tileLetter(listing)}
        </span>
    );
}

// The built-in Pinterest entry's tile.
export function PinterestTile() {
    return (
        <span className="plg-tile pinterest" style={{ width: 18, height: 18, fontSize: 10 }}>
            P
        </span>
    );
}
