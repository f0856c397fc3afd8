#pragma once
// The registry of libraries, `libraries.json` in the data folder (its records and reading are the
// store's, registry_file.hpp). Only the application writes it, by atomic replacement, through
// LibraryRegistry's lock, and creates and lists libraries.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/guarded.hpp"
#include "kesta/core/registry_file.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::app::libraries {

using core::registry::default_library;
using core::registry::Entry;
using core::registry::kDefaultName;
using core::registry::kFileName;
using core::registry::libraries_dir;
using core::registry::load;
using core::registry::Registry;

inline constexpr std::uintmax_t kMaxIconBytes = 2 * 1024 * 1024;

// One library as the interface lists it.
struct LibraryInfo {
    std::string key;
    std::string name;
    std::string path; // invalid UTF-8 replaced by U+FFFD
    bool current = false;
    std::optional<std::string> icon; // "data:image/png;base64,..."
    friend bool operator==(const LibraryInfo&, const LibraryInfo&) = default;
};

// Writes the registry in its pretty form by atomic replacement. A path that is not UTF-8 fails
// before anything is written. A file that is there but unreadable as a registry is first kept as
// libraries.json.bad (set_aside_damaged).
Result<void, core::IoError> save(const std::filesystem::path& data_dir, const Registry& registry);

// The name rule for new libraries: trimmed, without control characters and \"*/:<>?|, at most 64
// characters, no leading full stops. Fails "Tên kho ảnh không hợp lệ" when nothing is left.
Result<std::string, std::string> clean_name(std::string_view requested);

// Appends the entry of a new library named `requested` (its file in the libraries folder, which
// is created when missing) to `entries`. No database file is made here.
Result<Entry, std::string> create(const std::filesystem::path& data_dir, std::vector<Entry>& entries,
                                  std::string_view requested);

// One LibraryInfo per entry, in order, with the icon file beside each library when usable.
std::vector<LibraryInfo> infos(const Registry& registry);

// The library key: 16 lower-case hex digits of SipHash-1-3 (keys zero) over the path's
// components and their rotating length count.
std::string lib_key(const std::filesystem::path& path);

} // namespace kesta::app::libraries

namespace kesta::app {

// libraries.json of one data folder, reached only while LibraryRegistry's lock is held.
class RegistryFile {
public:
    explicit RegistryFile(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    const std::filesystem::path& data_dir() const { return data_dir_; }
    // libraries::load, save and create for this data folder.
    libraries::Registry load() const { return libraries::load(data_dir_); }
    Result<void, core::IoError> save(const libraries::Registry& registry) const {
        return libraries::save(data_dir_, registry);
    }
    Result<libraries::Entry, std::string> create(std::vector<libraries::Entry>& entries,
                                                 std::string_view requested) const {
        return libraries::create(data_dir_, entries, requested);
    }

private:
    std::filesystem::path data_dir_;
};

// The registry of the running application. The library commands read and rewrite libraries.json
// one at a time under its lock; switch_library (from opening the library to the exchange of the
// context) and delete_library also hold the switch, taken first, so that the registry's `current`
// and the open library cannot part ways. Both locks are ranked: the switch before the registry,
// the registry before every lock of a library.
class LibraryRegistry {
public:
    using Held = core::Guarded<RegistryFile, core::LockRank::registry>::Guard;
    using Switching = core::RankedMutex<core::LockRank::library_switch>::Guard;

    explicit LibraryRegistry(std::filesystem::path data_dir) : file_(std::in_place, std::move(data_dir)) {}
    LibraryRegistry(const LibraryRegistry&) = delete;
    LibraryRegistry& operator=(const LibraryRegistry&) = delete;

    // The file, held until the guard goes: from reading the registry to the end of the work on it.
    Held hold() { return file_.lock(); }
    // The registry as the file holds it now; the lock is held for the read only.
    libraries::Registry read() { return file_.lock()->load(); }
    // The switch, held until the guard goes; take it before hold().
    Switching switching() { return switch_.lock(); }

private:
    core::RankedMutex<core::LockRank::library_switch> switch_;
    core::Guarded<RegistryFile, core::LockRank::registry> file_;
};

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::libraries::LibraryInfo> {
    using T = kesta::app::libraries::LibraryInfo;
    static constexpr std::string_view name = "LibraryInfo";
    static constexpr auto fields =
        StaticList{req("key", &T::key), req("name", &T::name), req("path", &T::path),
                   req("current", &T::current), opt("icon", &T::icon).omit_none()};
};
