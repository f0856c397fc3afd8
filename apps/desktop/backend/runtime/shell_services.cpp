/*
 * Gives the shell services their default answers, and implements them a second time as a recorder
 * that touches no desktop. The recorder notes actions with their arguments as JSON, takes the
 * answers to dialogs from a queue filled beforehand, and keeps its own picture of windows, web
 * views and clipboard. One mutex guards all of that. record() and take_answer() lock it
 * themselves, so they are called while it is free, and observers are called after it is released.
 */
#include "kesta/app/shell_services.hpp"

namespace kesta::app {

namespace {

std::string_view kind_name(MessageKind k) {
    switch (k) {
    case MessageKind::Info:
        return "info";
    case MessageKind::Warning:
        return "warning";
    case MessageKind::Error:
        return "error";
    }
    // Reached only by a value outside the enumeration.
    return "info";
}

std::string_view op_name(WindowOp op) {
    switch (op) {
    case WindowOp::Show:
        return "show";
    case WindowOp::Hide:
        return "hide";
    case WindowOp::Focus:
        return "focus";
    case WindowOp::Close:
        return "close";
    case WindowOp::Minimize:
        return "minimize";
    case WindowOp::Unminimize:
        return "unminimize";
    case WindowOp::Destroy:
        return "destroy";
    }
    return "show";
}

json::Value box_value(const MessageBox& box) {
    json::Object o;
    o["kind"] = json::Value(kind_name(box.kind));
    o["title"] = json::Value(box.title);
    o["text"] = json::Value(box.text);
    return o;
}

json::Value dialog_value(const FileDialog& d) {
    json::Object o;
    o["title"] = json::Value(d.title);
    o["folders"] = json::Value(d.folders);
    o["multiple"] = json::Value(d.multiple);
    // The start folder and file name are left out when not given, so a recorded call has no null
    // or empty member for them.
    if (d.start_dir)
        o["startDir"] = json::Value(d.start_dir->string());
    if (!d.file_name.empty())
        o["fileName"] = json::Value(d.file_name);
    return o;
}

json::Value path_value(const std::filesystem::path& p) {
    json::Object o;
    o["path"] = json::Value(p.string());
    return o;
}

json::Value paths_value(std::span<const std::filesystem::path> paths) {
    json::Array list;
    for (const auto& p : paths)
        list.emplace_back(p.string());
    return json::Value(std::move(list));
}

} // namespace

// By default each window is taken to hold one web view under the window's own label.
std::vector<WebViewInfo> ShellServices::web_views() {
    std::vector<WebViewInfo> out;
    for (auto& label : window_labels())
        out.push_back({label, label});
    return out;
}

// Any listed window counts as visible here; an implementation that can hide windows has to
// override this.
Result<bool, std::string> ShellServices::is_visible(std::string_view label) {
    for (const auto& l : window_labels())
        if (l == label)
            return true;
    return fail(std::string("window not found"));
}

// Accepted without effect, for any label.
Result<void, std::string> ShellServices::request_attention(std::string_view) {
    return {};
}

// The default knows no window, so it refuses every label; the two defaults below do the same.
Result<void, std::string> ShellServices::set_keep_above(std::string_view, bool) {
    return fail(std::string("window not found"));
}

Result<void, std::string> ShellServices::load_address(std::string_view, std::string_view) {
    return fail(std::string("window not found"));
}

Result<void, std::string> ShellServices::window_set_title(std::string_view, std::string_view) {
    return fail(std::string("window not found"));
}

// Narrows the errors to two texts: `kNotAPicture` passes through, and whatever else went wrong
// becomes `kClipboardRefused`.
Result<void, std::string> copy_image(ShellServices& services, std::span<const std::uint8_t> bytes) {
    if (auto r = services.clipboard_set_image(bytes); !r)
        return fail(std::string(r.error() == kNotAPicture ? kNotAPicture : kClipboardRefused));
    return {};
}

// Locks `mu_` itself, so a method that also needs the lock records before taking it or after
// letting go.
void RecordingServices::record(std::string op, json::Value args) {
    std::lock_guard lk(mu_);
    calls_.push_back({std::move(op), std::move(args)});
}

// Answers leave in the order they were fed. With none left the result is null, which confirm()
// takes as no and the file dialogs as nothing chosen.
json::Value RecordingServices::take_answer() {
    std::lock_guard lk(mu_);
    if (answers_.empty())
        return nullptr;
    json::Value v = std::move(answers_.front());
    answers_.pop_front();
    return v;
}

// One queue serves all kinds of dialog, so the order must follow the calls: after feeding true and
// then "/a", confirm() says yes and the open_dialog() after it returns `/a`.
void RecordingServices::feed(json::Value answer) {
    std::lock_guard lk(mu_);
    answers_.push_back(std::move(answer));
}

// A new window starts visible with a web view of the same label. One that is already known keeps
// its state, hidden included.
void RecordingServices::add_window(std::string label) {
    std::lock_guard lk(mu_);
    windows_.try_emplace(label, true);
    views_.try_emplace(label, WebViewInfo{label, label});
}

// A host window not seen before is added as visible, but gets no web view under its own label.
// This keeps the rule that the window of every view is in `windows_`, which is_visible() relies
// on.
void RecordingServices::add_web_view(std::string label, std::string window) {
    std::lock_guard lk(mu_);
    windows_.try_emplace(window, true);
    views_.try_emplace(label, WebViewInfo{label, window});
}

// The host window stays. The hidden mark goes with the view, so a view added later under the same
// label starts out shown.
void RecordingServices::remove_web_view(std::string_view label) {
    std::lock_guard lk(mu_);
    if (auto it = views_.find(label); it != views_.end())
        views_.erase(it);
    if (auto it = hidden_views_.find(label); it != hidden_views_.end())
        hidden_views_.erase(it);
}

// A copy, so the caller can walk it while other threads go on recording.
std::vector<RecordingServices::Call> RecordingServices::calls() const {
    std::lock_guard lk(mu_);
    return calls_;
}

std::vector<json::Value> RecordingServices::opened() const {
    std::lock_guard lk(mu_);
    return opened_;
}

// `op` is the name of the recorded method, as `__func__` gives it: calls("open_path") returns the
// arguments of each open_path() call, oldest first.
std::vector<json::Value> RecordingServices::calls(std::string_view op) const {
    std::lock_guard lk(mu_);
    std::vector<json::Value> out;
    for (const auto& c : calls_)
        if (c.op == op)
            out.push_back(c.args);
    return out;
}

// Takes no answer from the queue, unlike message() below, which uses one up.
void RecordingServices::message_box(const MessageBox& box) {
    record(__func__, box_value(box));
}

void RecordingServices::message(const MessageBox& box) {
    record(__func__, box_value(box));
    (void)take_answer(); // the answer closes it
}

bool RecordingServices::confirm(const MessageBox& box) {
    record(__func__, box_value(box));
    json::Value a = take_answer();
    // Only a JSON true is a yes; null, a number or the string "true" is a no.
    return a.as_bool() && *a.as_bool();
}

std::vector<std::filesystem::path> RecordingServices::open_dialog(const FileDialog& dialog) {
    record(__func__, dialog_value(dialog));
    json::Value a = take_answer();
    std::vector<std::filesystem::path> out;
    // A string is one chosen path and an array several, with elements that are not strings
    // skipped. Anything else leaves the list empty.
    if (const auto* s = a.as_string())
        out.emplace_back(*s);
    else if (const auto* list = a.as_array())
        for (const auto& v : *list)
            if (const auto* s = v.as_string())
                out.emplace_back(*s);
    return out;
}

std::optional<std::filesystem::path> RecordingServices::save_dialog(const FileDialog& dialog) {
    record(__func__, dialog_value(dialog));
    json::Value a = take_answer();
    // Anything but a string counts as a dialog closed without a choice.
    if (const auto* s = a.as_string())
        return std::filesystem::path(*s);
    return std::nullopt;
}

Result<void, std::string> RecordingServices::clipboard_set_text(std::string_view text) {
    record(__func__, json::Object{{"text", json::Value(text)}});
    std::lock_guard lk(mu_);
    clipboard_ = std::string(text);
    return {};
}

// Notes the number of bytes, not the bytes, and does not check that they are a picture.
Result<void, std::string> RecordingServices::clipboard_set_image(std::span<const std::uint8_t> png) {
    record(__func__, json::Object{{"bytes", json::Value(static_cast<std::uint64_t>(png.size()))}});
    std::lock_guard lk(mu_);
    // The picture takes the place of any text, so clipboard_text() has nothing to return
    // afterwards.
    clipboard_.reset();
    return {};
}

Result<void, std::string>
RecordingServices::clipboard_set_files(std::span<const std::filesystem::path> files) {
    record(__func__, json::Object{{"paths", paths_value(files)}});
    std::lock_guard lk(mu_);
    clipboard_.reset();
    return {};
}

// Nothing until a text is set, and nothing again once a picture or files have replaced it.
std::optional<std::string> RecordingServices::clipboard_text() {
    std::lock_guard lk(mu_);
    return clipboard_;
}

Result<void, std::string> RecordingServices::notify(std::string_view title, std::string_view body) {
    record(__func__, json::Object{{"title", json::Value(title)}, {"body", json::Value(body)}});
    return {};
}

Result<bool, std::string> RecordingServices::autostart_enabled() {
    std::lock_guard lk(mu_);
    return autostart_;
}

Result<void, std::string> RecordingServices::set_autostart(bool enabled) {
    record(__func__, json::Object{{"enabled", json::Value(enabled)}});
    std::lock_guard lk(mu_);
    // Kept beside the record so that autostart_enabled() answers with the last value set.
    autostart_ = enabled;
    return {};
}

Result<void, std::string> RecordingServices::open_path(const std::filesystem::path& path) {
    record(__func__, path_value(path));
    std::lock_guard lk(mu_);
    // Paths and addresses share this list, in the order they were opened.
    opened_.push_back(json::Value(path.string()));
    return {};
}

Result<void, std::string> RecordingServices::open_url(std::string_view url) {
    record(__func__, json::Object{{"url", json::Value(url)}});
    std::lock_guard lk(mu_);
    opened_.push_back(json::Value(url));
    return {};
}

Result<void, std::string> RecordingServices::reveal(const std::filesystem::path& path) {
    record(__func__, path_value(path));
    return {};
}

Result<void, std::string> RecordingServices::launch_with(const std::filesystem::path& app,
                                                         std::span<const std::filesystem::path> files) {
    record(__func__, json::Object{{"app", json::Value(app.string())}, {"files", paths_value(files)}});
    return {};
}

// Only recorded; the file stays where it is on disk.
Result<void, std::string> RecordingServices::trash(const std::filesystem::path& path) {
    record(__func__, path_value(path));
    return {};
}

// Hidden windows are listed too.
std::vector<std::string> RecordingServices::window_labels() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [label, shown] : windows_)
        out.push_back(label);
    return out;
}

std::vector<WebViewInfo> RecordingServices::web_views() {
    std::lock_guard lk(mu_);
    std::vector<WebViewInfo> out;
    for (const auto& [label, view] : views_)
        out.push_back(view);
    return out;
}

// A label is looked up among the windows first, so a window's own state answers even though a web
// view may share its label.
Result<bool, std::string> RecordingServices::is_visible(std::string_view label) {
    std::lock_guard lk(mu_);
    if (auto it = windows_.find(label); it != windows_.end())
        return it->second;
    // A view inside another window is visible only when it is not hidden itself and its host is
    // shown. The host is always found: adding a view adds its window, and closing a window removes
    // its views.
    if (auto it = views_.find(label); it != views_.end())
        return !hidden_views_.contains(label) && windows_.at(it->second.window);
    return fail(std::string("window not found"));
}

// Applies the operation to the kept state, records it and then tells the observer. An operation
// that is refused is neither recorded nor told.
Result<void, std::string> RecordingServices::window_op(std::string_view label, WindowOp op) {
    std::function<void(std::string_view, WindowOp)> told;
    {
        std::lock_guard lk(mu_);
        auto it = windows_.find(label);
        if (it == windows_.end()) {
            // A web view inside another window only shows and hides.
            auto view = views_.find(label);
            // Closing or focusing such a view is refused with the same text as an unknown label.
            if (view == views_.end() || (op != WindowOp::Show && op != WindowOp::Hide))
                return fail(std::string("window not found"));
            if (op == WindowOp::Hide)
                hidden_views_.insert(std::string(label));
            else if (auto h = hidden_views_.find(label); h != hidden_views_.end())
                hidden_views_.erase(h);
        } else {
            if (op == WindowOp::Close || op == WindowOp::Destroy) {
                // Copied because the erase on the next line destroys the key that `it` points to.
                std::string window = it->first;
                windows_.erase(it);
                // Takes the views of other labels hosted in the window as well as its own.
                std::erase_if(views_, [&](const auto& v) { return v.second.window == window; });
            } else if (op == WindowOp::Show || op == WindowOp::Hide) {
                // Focus, minimize and unminimize fall through both branches: they are recorded but
                // change no state, so a minimized window still counts as visible.
                it->second = op == WindowOp::Show;
            }
            // Copied under the lock and called after it, so the observer may call back into this
            // object. Operations on embedded views leave it empty and are not told.
            told = window_op_;
        }
    }
    // Recorded before the observer runs, so the observer already finds the call in calls().
    record(__func__, json::Object{{"label", json::Value(label)}, {"op", json::Value(op_name(op))}});
    if (told)
        told(label, op);
    return {};
}

Result<void, std::string> RecordingServices::set_keep_above(std::string_view label, bool on) {
    {
        // The scope ends the lock before record() takes it again.
        std::lock_guard lk(mu_);
        if (!windows_.contains(label))
            return fail(std::string("window not found"));
    }
    record(__func__, json::Object{{"label", json::Value(label)}, {"on", json::Value(on)}});
    return {};
}

Result<void, std::string> RecordingServices::load_address(std::string_view web_view,
                                                          std::string_view address) {
    {
        std::lock_guard lk(mu_);
        // Looks among the web views, not the windows, so a view embedded in another window can be
        // addressed by its own label.
        if (!views_.contains(web_view))
            return fail(std::string("window not found"));
    }
    record(__func__, json::Object{{"label", json::Value(web_view)}, {"address", json::Value(address)}});
    return {};
}

// The title is not kept, only recorded and passed to the observer; an unknown window is refused
// before either.
Result<void, std::string> RecordingServices::window_set_title(std::string_view label,
                                                              std::string_view title) {
    {
        std::lock_guard lk(mu_);
        if (!windows_.contains(label))
            return fail(std::string("window not found"));
    }
    record(__func__, json::Object{{"label", json::Value(label)}, {"title", json::Value(title)}});
    std::function<void(std::string_view, std::string_view)> told;
    {
        std::lock_guard lk(mu_);
        told = window_title_;
    }
    if (told)
        told(label, title);
    return {};
}

// Accepts any label, known or not, unlike the title and keep-above calls.
Result<void, std::string> RecordingServices::request_attention(std::string_view label) {
    record(__func__, json::Object{{"label", json::Value(label)}});
    return {};
}

// Replaces the observer set before; an empty function turns the telling off. An operation already
// under way may still call the old one, since it works on a copy.
void RecordingServices::on_window_op(std::function<void(std::string_view label, WindowOp op)> fn) {
    std::lock_guard lk(mu_);
    window_op_ = std::move(fn);
}

void RecordingServices::on_window_title(
    std::function<void(std::string_view label, std::string_view title)> fn) {
    std::lock_guard lk(mu_);
    window_title_ = std::move(fn);
}

} // namespace kesta::app
