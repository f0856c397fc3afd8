#pragma once
// The command channel of a plug-in's web view: one script-message handler with replies, "kplugin",
// in the view's own content manager. It reaches plugin_call and nothing else, and the caller is
// the view it was installed on, never what the page says. The main interface's "kesta" handler is
// never registered there.
#include "kesta/app/main_loop.hpp"
#include "road/router.hpp"

#include <webkit2/webkit2.h>

#include <string>

namespace kesta::app::gtk {

// Registers "kplugin" in `ucm`, which belongs to `web` alone. The handler lives as long as the
// content manager; `router` and `loop` must outlive it. A message counts as the plug-in's own only
// while `web` shows an address under kplugin://<its id>/; from anywhere else it is a foreign
// caller, which the permission table refuses.
void install_plugin_channel(WebKitUserContentManager* ucm, WebKitWebView* web, std::string window_label,
                            std::string webview_label, CommandRouter& router, MainLoop& loop);

} // namespace kesta::app::gtk
