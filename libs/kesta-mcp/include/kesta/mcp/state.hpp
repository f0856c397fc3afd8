#pragma once
// The assistant server's state: the application's data folder and the choices of the command line,
// which library a call works on (read afresh from the data folder at every call, behind the app
// password's gate), and the libraries it has opened read-only, once per database file.
#include "kesta/ai/edit.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::mcp {

// The error of every tool body; only the message reaches the client.
class ToolError {
public:
    enum Kind : std::uint8_t { Invalid = 0, Refused = 1, NotFound = 2, Failed = 3 };

    ToolError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    // A library operation's failure, with its display text unchanged.
    ToolError(core::CoreError error) : kind_(Failed), message_(error.text()) {}

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    Kind kind_;
    std::string message_;
};

struct LibraryEntry {
    std::string name;
    std::filesystem::path path; // of the database file
    bool current = false;
    friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

// The desktop application's data folder; nothing without a home folder. Nothing is created.
std::optional<std::filesystem::path> default_data_dir();

// Every library the application knows, the default one first unless registered; the current
// one flagged (every entry of its path). Never fails; a file that cannot be read as a whole is the
// default library alone.
std::vector<LibraryEntry> libraries(const std::filesystem::path& data_dir);

using SharedLibrary = std::shared_ptr<core::Library>;
using LibraryOpener = std::function<Result<SharedLibrary, core::CoreError>(const std::filesystem::path&)>;

// Libraries opened read-only, by path (compared by components). Each entry also keeps the identity
// of the file it opened, so that a database deleted and made again at the same path is opened
// anew; holders of the old handle keep it until they let it go.
class LibraryCache {
public:
    // `open` is Library::open_read_only unless given.
    explicit LibraryCache(LibraryOpener open = {});
    LibraryCache(const LibraryCache&) = delete;
    LibraryCache& operator=(const LibraryCache&) = delete;

    // The handle of `entry`'s database: the cached one when the file is still the same, otherwise
    // a new opening. The lock is held across the opening, so two first calls open once.
    Result<SharedLibrary, ToolError> get(const LibraryEntry& entry);

private:
    struct Slot {
        SharedLibrary library;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    LibraryOpener open_;
    std::mutex mutex_;
    std::unordered_map<std::string, Slot> slots_; // key: the path's components
};

struct KestaOptions {
    std::filesystem::path data_dir;
    std::optional<std::string> library; // as given on the command line, untrimmed; none: the current
    bool allow_images = false;
    bool allow_edits = false;
    bool allow_client_comments = false;
};

// Built once at start and shared by reference counting with every tool job; nothing but the
// cache changes afterwards.
class Kesta {
public:
    explicit Kesta(KestaOptions options, LibraryOpener open = {})
        : data_dir(std::move(options.data_dir)), library(std::move(options.library)),
          allow_images(options.allow_images), allow_edits(options.allow_edits),
          allow_client_comments(options.allow_client_comments), cache_(std::move(open)) {}

    const std::filesystem::path data_dir;
    const std::optional<std::string> library;
    const bool allow_images;
    const bool allow_edits;
    const bool allow_client_comments;

    // The library a call works on, after the app password's gate. Opens and writes nothing.
    Result<LibraryEntry, ToolError> pick_library() const;
    // The picked library with its shared read-only handle.
    Result<std::pair<LibraryEntry, SharedLibrary>, ToolError> open_library() const;
    // Hands one edit to the running application over its bridge and waits for the user's answer:
    // {approvedByUser, changed, library}. Refused before anything is read when edits are off; the
    // library's database is never opened here, the application examines the request itself.
    Result<json::Value, ToolError> edit(const ai::EditRequest& request) const;

private:
    mutable LibraryCache cache_;
};

} // namespace kesta::mcp
