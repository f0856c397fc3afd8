// What the toolbar, the keys and the item menu use of the plug-ins: the installed list and the
// operations on it. The plug-ins view implements it (plugins/usePlugins.ts) and keeps the
// listing's rules; the main window passes it in.
export type { PluginController, PluginListing as PluginInfo } from '../features/plugins';
