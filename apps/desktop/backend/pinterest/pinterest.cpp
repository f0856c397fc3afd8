// pinterest_open runs on the blocking pool: the lookup, the list's change in one piece, then the
// window, brought forward when it exists (its page keeps the texts it was made with).
// The side panel's five commands check their caller's web view again, whatever the permission
// table let through. The list's lock is held only to copy, find or remove entries: thumbnails are
// made and the clipboard is written without it.
#include "pinterest/pinterest.hpp"

#include "pinterest/entries.hpp"
#include "pinterest/feature.hpp"
#include "pinterest/open.hpp"
#include "pinterest/site.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/app/pins_records.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/base64.hpp"
#include "kesta/base/url.hpp"

#include <algorithm>
#include <optional>
#include <span>

namespace kesta::app {

namespace pinterest_args {
// The argument records of the commands list their JSON keys in keys(), tying each name to the
// member it fills.
struct Open {
    std::vector<std::int64_t> ids;
    WebLabels labels;
    static constexpr auto keys() {
        return StaticList{cmd::key("ids", &Open::ids), cmd::key("labels", &Open::labels)};
    }
};
struct Key {
    std::uint32_t key = 0;
    static constexpr auto keys() { return StaticList{cmd::key("key", &Key::key)}; }
};
struct OnTop {
    bool on = false;
    static constexpr auto keys() { return StaticList{cmd::key("on", &OnTop::on)}; }
};
} // namespace pinterest_args

namespace {

// The && guard makes this a no-op in a page that has not defined the reload function.
constexpr std::string_view kReloadSide = "window.__zvPinterestReload&&window.__zvPinterestReload()";
constexpr std::string_view kSide = "pinterest-side";
constexpr std::string_view kPage = "pinterest-web";
constexpr std::string_view kWindow = "pinterest";
constexpr std::string_view kNotSide = "not the Pinterest side panel";

// After the arguments: a caller other than the side panel is answered and nothing happens.
bool from_side(CommandCall& call) {
    // The label comes from the call's context, not from its arguments. On false the error has
    // already been sent, so a handler must return without answering again.
    if (call.context.webview_label == kSide)
        return true;
    call.responder.error_text(std::string(kNotSide));
    return false;
}

// Returns a copy, made while the temporary lock is still held, so callers can loop over it slowly
// without blocking changes to the list.
std::vector<PinterestEntry> listed(Pinterest& state) {
    return *state.entries.lock();
}

// Copies the entry out under the lock; a pointer into the list could dangle once another command
// changes it. An unknown key gives none, as when the entry was removed or pushed out by newer
// ones.
std::optional<PinterestEntry> listed_with(Pinterest& state, std::uint32_t key) {
    auto list = state.entries.lock();
    auto it = std::ranges::find(*list, key, &PinterestEntry::key);
    if (it == list->end())
        return std::nullopt;
    return *it;
}

// One picture never fails the list: without a thumbnail it comes with an empty one.
void cmd_pinterest_items(const pinterest::PinterestFeature& f, CommandCall& call) {
    if (!from_side(call))
        return;
    std::vector<PinterestItem> out;
    for (const auto& e : listed(f.state())) {
        // Works on the copied list, so an entry removed meanwhile can still appear in this answer.
        auto jpeg = pinterest::thumb_of(f.app_state(), e);
        out.push_back({e.key, e.name, e.width, e.height, jpeg ? data_url_jpeg(*jpeg) : std::string()});
    }
    answer(call.responder, Result<std::vector<PinterestItem>, std::string>(std::move(out)));
}

// The thumbnail of at most 1024 pixels goes to the clipboard, never the file itself.
void cmd_pinterest_copy(const pinterest::PinterestFeature& f, CommandCall& call) {
    pinterest_args::Key rec;
    // The record is taken first, and || stops at the first failure, so from_side cannot add a
    // second answer to a call whose arguments were refused.
    if (!cmd::take_record(call, rec) || !from_side(call))
        return;
    auto entry = listed_with(f.state(), rec.key);
    if (!entry)
        return call.responder.error_text("not found");
    // The key was found, so a failure here concerns the picture and gets a different error from
    // "not found".
    auto jpeg = pinterest::thumb_of(f.app_state(), *entry);
    if (!jpeg)
        return call.responder.error_text(std::string(kNotAPicture));
    answer(call.responder, copy_image(f.desktop(), *jpeg));
}

void cmd_pinterest_remove(const pinterest::PinterestFeature& f, CommandCall& call) {
    pinterest_args::Key rec;
    if (!cmd::take_record(call, rec) || !from_side(call))
        return;
    // The lock is a temporary that lasts until the end of this statement, so search and removal
    // are one step. A key no longer listed removes nothing and is still answered with success,
    // which makes a repeated removal harmless.
    std::erase_if(*f.state().entries.lock(), [&](const PinterestEntry& e) { return e.key == rec.key; });
    call.responder.ok(json::Value());
}

void cmd_pinterest_home(const pinterest::PinterestFeature& f, CommandCall& call) {
    if (!from_side(call))
        return;
    auto& services = f.desktop();
    const auto views = services.web_views();
    // Looks for the page's view, not the window, because that view is what gets the address;
    // without it the answer is "closed".
    if (std::ranges::find(views, kPage, &WebViewInfo::label) == views.end())
        return call.responder.error_text("closed");
    const std::string& home = pinterest::built_site().home;
    // The parsed result is only a test; load_address is given the original text.
    if (!url::parse(home))
        return call.responder.error_text("url");
    answer(call.responder, services.load_address(kPage, home));
}

void cmd_pinterest_on_top(const pinterest::PinterestFeature& f, CommandCall& call) {
    pinterest_args::OnTop rec;
    if (!cmd::take_record(call, rec) || !from_side(call))
        return;
    auto& services = f.desktop();
    const auto labels = services.window_labels();
    // Here the window's label is what counts, since staying above others is a property of the
    // window rather than of a view.
    if (std::ranges::find(labels, kWindow) == labels.end())
        return call.responder.error_text("closed");
    answer(call.responder, services.set_keep_above(kWindow, rec.on));
}

void cmd_pinterest_open(const pinterest::PinterestFeature& f, CommandCall& call) {
    cmd::LibArgs a;
    pinterest_args::Open rec;
    if (!cmd::take_lib_args(call, f.library(), a) || !cmd::take_record(call, rec))
        return;
    // Without a context the handler leaves at once, before the list or a window is touched; lookup
    // needs the library it carries.
    auto ctx = cmd::checked_ctx(call, a);
    if (!ctx)
        return;
    // Ids past the list's capacity are cut off before the database is asked: of 25 ids only the
    // first 20 are looked up. The span views rec.ids, which must stay unchanged until lookup
    // returns.
    const std::span<const std::int64_t> ids(rec.ids.data(), std::min(rec.ids.size(), pinterest::kMaxEntries));
    auto found = pinterest::lookup(*ctx->lib, ids);
    if (!found) {
        call.responder.error_text(found.error());
        return;
    }
    // The list is filled before the window is raised or opened, so that a side panel reading it
    // afterwards finds the new pictures. An empty result adds nothing, and the window is still
    // shown.
    pinterest::add_entries(f.state(), std::move(*found));
    auto& services = f.desktop();
    const auto labels = services.window_labels();
    if (std::ranges::find(labels, "pinterest") != labels.end()) {
        // Each result is discarded, so a step that fails does not keep the later ones from
        // running, and the command still succeeds.
        for (auto op : {WindowOp::Unminimize, WindowOp::Show, WindowOp::Focus})
            (void)services.window_op("pinterest", op);
        // The side panel of an existing window has to be told to read the list again. Without a
        // host this is skipped, and raising the window still counts as success.
        if (auto host = f.windows())
            host->evaluate("pinterest-side", std::string(kReloadSide));
        call.responder.ok(json::Value());
        return;
    }
    // Unlike the branch above, making a window is impossible without a host, so its absence is an
    // error here.
    auto host = f.windows();
    if (!host) {
        call.responder.error_text("windows are not available");
        return;
    }
    // Cleaned once, before either use, so the window's title and the labels handed to the host
    // come from the same texts. rec.labels is moved from and must not be read afterwards.
    const WebLabels clean = pinterest::clean(std::move(rec.labels));
    if (auto r = host->open_pinterest_window(pinterest::window_title(clean), clean); !r) {
        call.responder.error_text(r.error());
        return;
    }
    call.responder.ok(json::Value());
}

} // namespace

// Binds each command name to its argument record, its result type and its handler. The lambdas
// hold the feature by reference, so it has to outlive every call the router makes to them.
Result<void, std::string> pinterest::register_pinterest_commands(CommandRouter& router, PinterestFeature& f) {
    using namespace pinterest_args;
    return router.declare(
        Owner::Pinterest,
        {
            command<Open, void>("pinterest_open", [&f](CommandCall& c) { cmd_pinterest_open(f, c); }),
            command<NoArgs, std::vector<PinterestItem>>("pinterest_items",
                                                        [&f](CommandCall& c) { cmd_pinterest_items(f, c); }),
            command<Key, void>("pinterest_copy", [&f](CommandCall& c) { cmd_pinterest_copy(f, c); }),
            command<Key, void>("pinterest_remove", [&f](CommandCall& c) { cmd_pinterest_remove(f, c); }),
            command<NoArgs, void>("pinterest_home", [&f](CommandCall& c) { cmd_pinterest_home(f, c); }),
            command<OnTop, void>("pinterest_on_top", [&f](CommandCall& c) { cmd_pinterest_on_top(f, c); }),
        });
}

} // namespace kesta::app
