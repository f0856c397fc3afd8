// The head block of the plug-in dialogs. The texts come from an outside package and stay text.
import type { PluginManifest } from './pluginRules';

export function PluginSummary({ manifest: m }: { manifest: PluginManifest }) {
    return (
        <div className="plg-summary">
            <div>
                <b className="plg-summary-name">{m.name}</b> {m.version ?? ''}
                {m.author ? ` · ${m.author}` : ''}
            </div>
            {m.description && <div className="modal-muted plg-summary-desc">{m.description}</div>}
        </div>
    );
}
