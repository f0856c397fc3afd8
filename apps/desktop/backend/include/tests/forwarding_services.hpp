/*
 * Implements the ShellServices interface by passing each call, arguments unchanged, to one
 * RecordingServices member and returning that member's answer. A test derives from the class,
 * overrides the operation that should fail, and hands the object to code that takes a
 * ShellServices reference. Setup and checks go through the member: dialog answers are fed and
 * windows added there before the call, and recorded calls are read there afterwards.
 */
#pragma once
// Services that hand every call to a RecordingServices, for tests that make one operation fail:
// derive and override that operation, leaving the rest recorded.
#include "kesta/app/shell_services.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::testing {

// RecordingServices is final, so it is held as a member rather than derived from. An override in a
// derived class replaces the forwarding, so that call leaves no record unless the override also
// calls `inner`.
class ForwardingServices : public ShellServices {
public:
    RecordingServices inner;

    void message_box(const MessageBox& b) override { inner.message_box(b); }
    // Forwarded separately because the inherited default would call message_box, and the record
    // would then show the wrong operation.
    void message(const MessageBox& b) override { inner.message(b); }
    bool confirm(const MessageBox& b) override { return inner.confirm(b); }
    std::vector<std::filesystem::path> open_dialog(const FileDialog& d) override {
        return inner.open_dialog(d);
    }
    std::optional<std::filesystem::path> save_dialog(const FileDialog& d) override {
        return inner.save_dialog(d);
    }
    Result<void, std::string> clipboard_set_text(std::string_view t) override {
        return inner.clipboard_set_text(t);
    }
    Result<void, std::string> clipboard_set_image(std::span<const std::uint8_t> p) override {
        return inner.clipboard_set_image(p);
    }
    Result<void, std::string> clipboard_set_files(std::span<const std::filesystem::path> f) override {
        return inner.clipboard_set_files(f);
    }
    std::optional<std::string> clipboard_text() override { return inner.clipboard_text(); }
    Result<void, std::string> notify(std::string_view t, std::string_view b) override {
        return inner.notify(t, b);
    }
    Result<bool, std::string> autostart_enabled() override { return inner.autostart_enabled(); }
    Result<void, std::string> set_autostart(bool on) override { return inner.set_autostart(on); }
    Result<void, std::string> open_path(const std::filesystem::path& p) override {
        return inner.open_path(p);
    }
    Result<void, std::string> open_url(std::string_view u) override { return inner.open_url(u); }
    Result<void, std::string> reveal(const std::filesystem::path& p) override { return inner.reveal(p); }
    Result<void, std::string> launch_with(const std::filesystem::path& a,
                                          std::span<const std::filesystem::path> f) override {
        return inner.launch_with(a, f);
    }
    Result<void, std::string> trash(const std::filesystem::path& p) override { return inner.trash(p); }
    std::vector<std::string> window_labels() override { return inner.window_labels(); }
    Result<void, std::string> window_op(std::string_view l, WindowOp op) override {
        return inner.window_op(l, op);
    }
    // This and the methods below have default bodies in ShellServices, so a missing forward would
    // still compile but bypass the recorder. For example, set_keep_above would fail with "window
    // not found" even for a window added to `inner`.
    std::vector<WebViewInfo> web_views() override { return inner.web_views(); }
    Result<bool, std::string> is_visible(std::string_view l) override { return inner.is_visible(l); }
    Result<void, std::string> request_attention(std::string_view l) override {
        return inner.request_attention(l);
    }
    Result<void, std::string> set_keep_above(std::string_view l, bool on) override {
        return inner.set_keep_above(l, on);
    }
    Result<void, std::string> load_address(std::string_view v, std::string_view a) override {
        return inner.load_address(v, a);
    }
    Result<void, std::string> window_set_title(std::string_view l, std::string_view t) override {
        return inner.window_set_title(l, t);
    }
};

} // namespace kesta::app::testing
