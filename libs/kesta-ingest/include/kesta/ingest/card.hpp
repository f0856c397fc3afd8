#pragma once
// Camera cards: which are mounted, the facts of the volume behind a card or folder, eject, and the
// scan that turns a card into its sorted list of media files with shot times.
//
// Every call that takes no CardVolumes uses the real system (CardVolumes::system()).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <kesta/base/result.hpp>
#include <kesta/platform/card_volumes.hpp>

namespace kesta::ingest::card {

using platform::CardVolumes;
using platform::SolidState;

// The values' order indexes the workers table.
enum class CardBus : std::uint8_t { sd = 0, cfExpress = 1, usb = 2, internal = 3, unknown = 4 };
const char* bus_text(CardBus bus);

struct VolumeFacts {
    std::string name;
    std::optional<std::string> uuid;
    std::string protocol;
    SolidState solid_state = SolidState::unknown;
    bool internal = false;
    bool removable = false;
    std::optional<std::uint64_t> total_size;
    std::optional<std::string> device;
    std::optional<std::uint32_t> usb_link_mbps; // only for the cfExpress and usb buses
    CardBus bus = CardBus::unknown;
    friend bool operator==(const VolumeFacts&, const VolumeFacts&) = default;
};

// The card roots mounted now, sorted component by component. Never fails.
std::vector<std::string> list_cards();
std::vector<std::string> list_cards(const CardVolumes& volumes);
// The folder holds "DCIM" or "PRIVATE/M4ROOT" (links followed; any error is a no).
bool is_card_root(const std::filesystem::path& path);
// The path, compared component by component, is a mount point of the mount table that lies
// directly under a media root.
bool is_card_mount_point(const std::filesystem::path& path, const CardVolumes& volumes);

std::optional<std::string> mount_point(const std::filesystem::path& path);
std::optional<std::string> mount_point(const std::filesystem::path& path, const CardVolumes& volumes);

// Never fails: what cannot be learnt keeps its default.
VolumeFacts volume_info(const std::filesystem::path& path);
VolumeFacts volume_info(const std::filesystem::path& path, const CardVolumes& volumes);
// The bus from the protocol text (ASCII case ignored), the solid-state answer and the internal flag.
CardBus classify_bus(std::string_view protocol, SolidState solid_state, bool internal);

// "not a mounted card" unless `root` is a card mount point, checked before the system is asked.
Result<void, platform::EjectError> eject(const std::filesystem::path& root);
Result<void, platform::EjectError> eject(const std::filesystem::path& root, CardVolumes& volumes);

// The order is relied on: Photo or Video is a value below 2.
enum class CardFileKind : std::uint8_t { Photo = 0, Video = 1, Audio = 2, Sidecar = 3, Other = 4 };

struct CardFile {
    std::string rel; // from the card root, "/"-separated, invalid UTF-8 replaced
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0; // 0 before the epoch
    std::int64_t shot_ms = 0;
    bool locked = false; // immutable, or no write bit at all
    CardFileKind kind = CardFileKind::Photo;
    std::uint8_t rating = 0; // filled by rating::read_ratings
    friend bool operator==(const CardFile&, const CardFile&) = default;
};

struct CardInfo {
    VolumeFacts volume;
    std::string root; // as the caller gave it
    std::string label;
    std::string fingerprint; // "v" or "p" and 16 lower-case hex digits
    std::vector<CardFile> files;
    std::vector<std::string> cameras;
    std::uint64_t photos = 0;
    std::uint64_t videos = 0;
    std::uint64_t skipped_other = 0;
    std::uint64_t bytes = 0;
    std::optional<std::int64_t> first_ms;
    std::optional<std::int64_t> last_ms;
    std::uint64_t workers = 2;
};

// Why a card could not be scanned: the system error of the root's metadata ("No such file or
// directory (os error 2)"), or invalid_argument with "not a folder".
struct ScanError {
    std::error_code code;
    std::string text;
};

// Reads only; never writes to the card.
Result<CardInfo, ScanError> scan_card(const std::filesystem::path& root);
Result<CardInfo, ScanError> scan_card(const std::filesystem::path& root, const CardVolumes& volumes);

CardFileKind classify(std::string_view name);
std::uint64_t workers_for(CardBus bus);

// The parts of the scan, open for tests.

// Appends the Photo, Video, Audio and Sidecar files below `folder` (a folder inside `root`) and
// counts the regular files of kind Other; silent about everything it cannot read.
void walk_card(const std::filesystem::path& root, const std::filesystem::path& folder,
               std::vector<CardFile>& files, std::uint64_t& other);
// Sets shot_ms of the photos from their capture times on exactly `workers` threads (fewer when
// the system refuses some, the caller's thread when it refuses all), then lends each photo's time
// to the other files of its folder and stem.
void fill_shot_times(const std::filesystem::path& root, std::vector<CardFile>& files, std::uint64_t workers);
// (folder, stem lower-cased with full Unicode rules).
std::pair<std::string, std::string> stem_key(std::string_view rel);
// Milliseconds since the epoch of a capture-time text, or nothing.
std::optional<std::int64_t> parse_shot_time(std::string_view text);
std::optional<std::string> camera_name(const std::optional<std::string>& make,
                                       const std::optional<std::string>& model);
// The label and fingerprint rules of the scan, given whether the root is a card mount point.
std::string card_label(const std::filesystem::path& root, bool card_mount, const VolumeFacts& volume);
std::string card_fingerprint(const std::filesystem::path& root, bool card_mount, const VolumeFacts& volume,
                             std::string_view label);
// XXH3-64 with seed 0 as 16 lower-case hex digits.
std::string xxh3_hex(std::string_view bytes);

} // namespace kesta::ingest::card
