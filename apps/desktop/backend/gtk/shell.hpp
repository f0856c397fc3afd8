#pragma once
// The desktop shell: a GtkApplication whose windows show the interface in WebKitGTK web views.
// Pages come from the private scheme zelvik://app/ (the embedded assets), commands arrive over
// the script-message handler "kesta" with replies, events go back by evaluating
// window.__KESTA__.emit(...), and media is served by a loopback listener with a per-web-view
// token, because WebKitGTK's media stack cannot read custom schemes.
#include "schemes/schemes.hpp"
#include "web-host/asset_store.hpp"

#include <string>
#include <string_view>

namespace kesta::app::gtk {

// True when a display server is named in the environment.
bool display_available();

// Whether a page of this web view may go to `uri`: our own pages anywhere; a sub-frame also to
// web addresses (the page's policy decides which frames load); never a file.
bool navigation_allowed(std::string_view uri, bool main_frame);

// The policy of a page with the loopback media origin admitted to img-src, media-src and
// font-src.
std::string with_media_origin(std::string_view policy, std::string_view origin);

// The answer of zelvik://app/ for a path: the asset of that exact key, index.html for every other
// path (the page routes itself), with a fresh style nonce and the policy, which admits the
// loopback media origin, as header and as meta element.
Response app_page_answer(const AssetStore& store, std::string_view path, std::string_view media_origin);

// The side of the window's buttons ("left" or "right") for GTK's decoration layout, e.g.
// "menu:minimize,maximize,close": the side that holds "close", the right when none does.
std::string_view button_side(std::string_view decoration_layout);

// Where the window's own buttons sit over the page: the side the decoration layout puts them on
// and the room their bar takes there, in the page's pixels (0 while not known).
struct WindowButtonsRoom {
    std::string_view side = "right";
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowButtonsRoom&, const WindowButtonsRoom&) = default;
};

// The user script that hands a web view its labels, secret, media base and the room of the window
// buttons that sit over the page.
std::string bridge_script(std::string_view label, std::string_view secret, std::string_view media_base,
                          const WindowButtonsRoom& buttons);

// What a page that has loaded is told when its buttons move or change size: the configuration's
// fields, then the event "window-buttons".
std::string window_buttons_script(const WindowButtonsRoom& buttons);

// Runs the application with the GTK shell to its end; answers the exit code. A restart request
// starts the program again once the exit has run.
int run_gtk(int argc, char** argv);

} // namespace kesta::app::gtk
