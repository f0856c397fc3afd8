// The toolbar's module: the bar, its menus and the plug-in controller interface it shows.
export { Toolbar, zoomFill, type ToolbarProps, type DorskUpdateEntry } from './Toolbar';
export { LayoutMenu, ScopeMenu, TagSortMenu, toggleScope, SORT_KEYS } from './menus';
export { PluginPanel } from './PluginPanel';
export * from './pluginController';
