#pragma once
// The collection's download folder: per library a source folder of kind "dir", chosen in
// collect-dirs.json (library key → folder id) or set up under the media folder at the first save.
#include "kesta/base/result.hpp"
#include "kesta/collect/server.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace kesta::app::collect {

class CollectFeature;

// The server library's names stay reachable as collect::… from kesta::app, where this
// namespace would otherwise hide them.
using namespace ::kesta::collect;

inline constexpr std::string_view kDirsFile = "collect-dirs.json";

inline constexpr std::string_view kAppNotReady = "app not ready";
inline constexpr std::string_view kNoMediaDir =
    "no download folder chosen in Zelvik Ateln (Preferences → Download → Download folder)";
inline constexpr std::string_view kOfflineDir =
    "the download folder chosen in Zelvik Ateln is offline (plug its "
    "disk in, or pick another in Preferences → Download)";
inline constexpr std::string_view kNotOnlineDir = "folder is not an online source folder of this library";

// The feature's locks of the download folder and where the media folder comes from. The readying
// takes `ready` before `dirs`, never the other way round.
struct DirsState {
    // Held from the readying's second look to its end: one default folder per first save.
    std::mutex ready;
    // Held around each read, change and write of collect-dirs.json.
    std::mutex dirs;
    // app::media_dir unless a test gives its own Pictures tree.
    std::function<Result<std::filesystem::path, std::string>()> media_dir;
};

// Library key → folder id; a missing, unreadable or malformed file is the empty map.
std::map<std::string, std::int64_t> load_dirs(const std::filesystem::path& data_dir);

// Sets (or, without an id, removes) the key's member, under `state.dirs`; the file is replaced
// atomically, so a failure leaves the earlier one.
Result<void, std::error_code> set_dir(DirsState& state, const std::filesystem::path& data_dir,
                                      std::string_view key, std::optional<std::int64_t> id);

struct Ready {
    std::string path; // as the library stores it
    std::int64_t id = 0;
};
struct Offline {};
struct Unset {};
struct Unavailable {};
using ChosenDir = std::variant<Ready, Offline, Unset, Unavailable>;

// The current library's choice.
ChosenDir current_dir(const CollectFeature& feature);

// The folder the readying would set up; nothing is created.
Result<std::filesystem::path, std::string> default_dir(const CollectFeature& feature);

// The download folder, set up, recorded and scanned when the library has no usable choice yet;
// the flag says it was set up (by this call or one that ran meanwhile).
struct ReadyDir {
    std::string path;
    bool created = false;
};
Result<ReadyDir, std::string> ready(CollectFeature& feature);

} // namespace kesta::app::collect
