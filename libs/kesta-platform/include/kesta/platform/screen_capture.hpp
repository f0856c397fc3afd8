#pragma once
// Screen capture through whatever this desktop offers: the desktop portal's Screenshot interface
// over the session bus, else gnome-screenshot, grim with slurp on Wayland, maim or scrot on X11.
// A provider writes one PNG file at the path it is given, or nothing when the user cancels.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kesta::platform {

enum class CaptureMode { Full, Window, Area };

// "full" and "window"; any other text is an area.
CaptureMode capture_mode(std::string_view text);

struct CaptureOutcome {
    enum class Kind { Written, Cancelled, Failed };
    Kind kind = Kind::Cancelled;
    // Failed: the system's words, e.g. "exit status: 1", "signal: 9" or why the tool did not start.
    std::string error;

    static CaptureOutcome written() { return {Kind::Written, {}}; }
    static CaptureOutcome cancelled() { return {Kind::Cancelled, {}}; }
    static CaptureOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }
};

class CaptureProvider {
public:
    virtual ~CaptureProvider() = default;
    // Blocks until the capture is done or given up; `out` lies in a folder of the caller's that
    // nobody else writes to, and no file exists there yet.
    virtual CaptureOutcome capture(CaptureMode mode, const std::filesystem::path& out) = 0;
};

// The first capture method this session has, worked out once per process (a portal lookup on the
// session bus limited to 500 ms, and a search of PATH; no tool is started); null when none.
std::shared_ptr<CaptureProvider> system_capture_provider();

// The text of a wait status: "exit status: N", "signal: N".
std::string wait_status_text(int status);

// Whether slurp's answer has the form "X,Y WxH" (non-negative decimal numbers, one space).
bool valid_geometry(std::string_view text);

} // namespace kesta::platform
