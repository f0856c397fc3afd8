// What the window, the toolbar, the inspector and the viewer mount of the plug-ins, and the
// listing's rules they filter by.
export { PluginDialogs } from './PluginDialogs';
export { PluginFrame } from './PluginFrame';
export { PinterestTile, PluginTile } from './PluginTile';
export { PluginWindow } from './PluginWindows';
export { ViewerPluginMenu } from './ViewerPluginMenu';
export { pluginViewLabel } from './pluginFrames';
export { pinterestWindowPossible } from './openPinterestWindow';
export { isPluginUsable, type PluginController, type PluginListing, windowedPlugins } from './pluginRules';
export { type PluginsModel, usePlugins } from './usePlugins';
