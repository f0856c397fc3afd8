#pragma once
// Pin windows: which picture each shows and how (choose), where its window goes (placement), the
// pin lookup over the library, the window itself, and the watch's look that closes the windows
// whose file has gone (its thread is the feature's, pin/feature.hpp).
#include "kesta/app/windows.hpp"
#include "kesta/base/result.hpp"
#include "pin/state.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app {

class ShellServices;

namespace pin {

// Files the page is given whole; past this they are shown through the preview cache.
inline constexpr std::uint64_t kWholeFileLimit = 419'430'400;
// How many ids one call pins.
inline constexpr std::size_t kMaxPins = 10;
inline constexpr std::chrono::seconds kWatchEvery{2};
inline constexpr std::string_view kNoPicture = "Không thấy file ảnh để ghim (ổ chưa gắn?)";

struct Choice {
    std::variant<Pin::WholeFile, Pin::Embedded, Pin::Decoded> source;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = 1;
};

// How a picture is served: the file itself for the formats a web view shows (up to the limit),
// a raw file's largest embedded JPEG, else the preview cache. Never decodes a picture.
Choice choose(const std::filesystem::path& path, std::uint64_t size, std::optional<std::int64_t> width,
              std::optional<std::int64_t> height);

// The content type by extension (ASCII case ignored), none for one the page is not given whole.
std::optional<std::string_view> mime_of(const std::filesystem::path& path);

struct Placement {
    double width = 0;
    double height = 0;
    double x = 0;
    double y = 0;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// The window of pin number `n` for a picture of w × h: at most 40 % of the screen each way, each
// side at least 160 (or the screen's side), centred, cascading by 28 points over eight.
Placement place(std::uint32_t w, std::uint32_t h, const ScreenArea& screen, std::uint64_t n);

// The records of the ids in their order: unknown, locked and missing items and files that are no
// regular file are skipped; a database failure is the answer.
Result<std::vector<Pin>, std::string> lookup(core::Library& lib, std::span<const std::int64_t> ids);

// The window of one pin: undecorated, above others, on every workspace.
WindowSpec window_spec(std::string label, std::string title, const Placement& at);

// Forgets the pins whose item a closed lock hides and closes their windows: from then on the pin
// page's pin_info and the pin scheme know nothing of them. A failed look-up keeps the pin.
void close_locked(Pins& pins, ShellServices& services, core::Library& lib);

// One look of the watch thread: forgets the pins whose file does not exist and closes their
// windows. False when no pin is left (and `watching` is then false).
bool watch_once(ShellServices& services, Pins& pins);

} // namespace pin
} // namespace kesta::app
