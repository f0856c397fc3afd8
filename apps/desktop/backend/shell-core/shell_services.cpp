/*
 * Logs each shell request as an operation name with JSON arguments instead of carrying it out, and
 * answers dialogs from a queue filled beforehand through feed. A dialog method records its call
 * first, then pops one answer and converts it to its own return type. Clipboard text, the
 * autostart flag and the window labels are kept as plain state, so a later read sees what an
 * earlier call set. The log, the queue and that state share one mutex, which record and
 * take_answer lock themselves, so methods call them without holding it.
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
    // Reached only by a value outside the three enumerators, such as a cast integer, which is then
    // named "info".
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
    // A value outside the enumerators is logged as "show".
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
    // The startDir and fileName keys are left out when unset, so a check on the logged arguments
    // has to allow for a missing key, while the other three are present in every entry.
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

} // namespace

void RecordingServices::record(std::string op, json::Value args) {
    std::lock_guard lk(mu_);
    calls_.push_back({std::move(op), std::move(args)});
}

// Answers leave in the order they were fed, whatever operation asks: after feed(true) and
// feed("/a"), confirm followed by save_dialog gets true and then "/a". An empty queue gives JSON
// null, which the dialogs treat as a cancel.
json::Value RecordingServices::take_answer() {
    std::lock_guard lk(mu_);
    if (answers_.empty())
        return nullptr;
    json::Value v = std::move(answers_.front());
    answers_.pop_front();
    return v;
}

void RecordingServices::feed(json::Value answer) {
    std::lock_guard lk(mu_);
    answers_.push_back(std::move(answer));
}

void RecordingServices::add_window(std::string label) {
    std::lock_guard lk(mu_);
    windows_.insert(std::move(label));
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<RecordingServices::Call> RecordingServices::calls() const {
    std::lock_guard lk(mu_);
    return calls_;
}

std::vector<json::Value> RecordingServices::calls(std::string_view op) const {
    std::lock_guard lk(mu_);
    std::vector<json::Value> out;
    for (const auto& c : calls_)
        if (c.op == op)
            out.push_back(c.args);
    return out;
}

void RecordingServices::message_box(const MessageBox& box) {
    record("message_box", box_value(box));
}

bool RecordingServices::confirm(const MessageBox& box) {
    record("confirm", box_value(box));
    json::Value a = take_answer();
    // Only a JSON true confirms; null from an empty queue or a value of another type counts as no.
    // That answer is used up all the same.
    return a.as_bool() && *a.as_bool();
}

std::vector<std::filesystem::path> RecordingServices::open_dialog(const FileDialog& dialog) {
    record("open_dialog", dialog_value(dialog));
    json::Value a = take_answer();
    std::vector<std::filesystem::path> out;
    // A string stands for one path and an array for several, with elements that are not strings
    // skipped: ["/a", 3, "/b"] gives two paths. Anything else gives an empty list. The dialog's
    // multiple flag is logged but does not limit the answer.
    if (const auto* s = a.as_string())
        out.emplace_back(*s);
    else if (const auto* list = a.as_array())
        for (const auto& v : *list)
            if (const auto* s = v.as_string())
                out.emplace_back(*s);
    return out;
}

std::optional<std::filesystem::path> RecordingServices::save_dialog(const FileDialog& dialog) {
    record("save_dialog", dialog_value(dialog));
    json::Value a = take_answer();
    if (const auto* s = a.as_string())
        return std::filesystem::path(*s);
    return std::nullopt;
}

Result<void, std::string> RecordingServices::clipboard_set_text(std::string_view text) {
    record("clipboard_set_text", json::Object{{"text", json::Value(text)}});
    // Locked only now because record takes the same mutex; holding it across that call would lock
    // it twice on one thread.
    std::lock_guard lk(mu_);
    clipboard_ = std::string(text);
    return {};
}

Result<void, std::string> RecordingServices::clipboard_set_image(std::span<const std::uint8_t> png) {
    record("clipboard_set_image",
           json::Object{{"bytes", json::Value(static_cast<std::uint64_t>(png.size()))}});
    std::lock_guard lk(mu_);
    // An image replaces any text, so clipboard_text returns nothing until text is set again. Only
    // the image's size is logged, not its bytes.
    clipboard_.reset();
    return {};
}

Result<void, std::string>
RecordingServices::clipboard_set_files(std::span<const std::filesystem::path> files) {
    json::Array list;
    for (const auto& f : files)
        list.emplace_back(f.string());
    record("clipboard_set_files", json::Object{{"paths", json::Value(std::move(list))}});
    std::lock_guard lk(mu_);
    clipboard_.reset();
    return {};
}

// Reading state leaves no entry in the log; the same holds for autostart_enabled and
// window_labels.
std::optional<std::string> RecordingServices::clipboard_text() {
    std::lock_guard lk(mu_);
    return clipboard_;
}

void RecordingServices::notify(std::string_view title, std::string_view body) {
    record("notify", json::Object{{"title", json::Value(title)}, {"body", json::Value(body)}});
}

Result<bool, std::string> RecordingServices::autostart_enabled() {
    std::lock_guard lk(mu_);
    return autostart_;
}

Result<void, std::string> RecordingServices::set_autostart(bool enabled) {
    record("set_autostart", json::Object{{"enabled", json::Value(enabled)}});
    std::lock_guard lk(mu_);
    autostart_ = enabled;
    return {};
}

Result<void, std::string> RecordingServices::open_path(const std::filesystem::path& path) {
    record("open_path", path_value(path));
    return {};
}

Result<void, std::string> RecordingServices::open_url(std::string_view url) {
    record("open_url", json::Object{{"url", json::Value(url)}});
    return {};
}

Result<void, std::string> RecordingServices::reveal(const std::filesystem::path& path) {
    record("reveal", path_value(path));
    return {};
}

Result<void, std::string> RecordingServices::trash(const std::filesystem::path& path) {
    record("trash", path_value(path));
    return {};
}

std::vector<std::string> RecordingServices::window_labels() {
    std::lock_guard lk(mu_);
    return {windows_.begin(), windows_.end()};
}

Result<void, std::string> RecordingServices::window_op(std::string_view label, WindowOp op) {
    {
        // The lock covers lookup and removal together, so of two threads closing one label only
        // one succeeds. The block ends before record, which locks again.
        std::lock_guard lk(mu_);
        auto it = windows_.find(label);
        // An unknown label returns before record, so a failed operation never shows up in the log.
        if (it == windows_.end())
            return fail(std::string("window not found"));
        // Both operations remove the label, so a second Close on it fails. Hide and Minimize keep
        // the window listed.
        if (op == WindowOp::Close || op == WindowOp::Destroy)
            windows_.erase(it);
    }
    record("window_op", json::Object{{"label", json::Value(label)}, {"op", json::Value(op_name(op))}});
    return {};
}

} // namespace kesta::app
