#pragma once
// CoreError: the one error of every library operation. Its display text is what reaches the user.
#include "kesta/base/json_error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace kesta::core {

// Failures of our own I/O code that carry no OS error number.
enum class IoErrc {
    unexpected_eof = 1, // a read delivered fewer bytes than were asked for
    invalid_input,      // the request itself was malformed (a path with a NUL byte)
};
const std::error_category& io_category();
std::error_code make_error_code(IoErrc e);

} // namespace kesta::core

template <>
struct std::is_error_code_enum<kesta::core::IoErrc> : std::true_type {};

namespace kesta::core {

// An I/O error: an OS error number (system category) or one of IoErrc, with an optional text
// that replaces the code's own.
struct IoError {
    std::error_code code;
    std::string detail;

    static IoError os(int errnum);
    static IoError last_os();
    static IoError unexpected_eof();
    static IoError invalid_input(std::string text);

    bool is_unexpected_eof() const { return code == IoErrc::unexpected_eof; }
    // OS errors read "No such file or directory (os error 2)"; the others their own text.
    std::string text() const;
    friend bool operator==(const IoError&, const IoError&) = default;
};

// An error of the SQLite interface: SQLite's extended result code and message, or code -1 for
// errors of our wrapper (wrong column type, missing row).
struct SqliteError {
    int code = -1;
    std::string message;
    friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

struct WatchError {
    std::string message;
    friend bool operator==(const WatchError&, const WatchError&) = default;
};

struct InvalidArgument {
    std::string message;
    friend bool operator==(const InvalidArgument&, const InvalidArgument&) = default;
};

struct NotFound {
    std::string message;
    friend bool operator==(const NotFound&, const NotFound&) = default;
};

struct FolderOffline {
    std::filesystem::path path;
    friend bool operator==(const FolderOffline&, const FolderOffline&) = default;
};

struct SchemaTooNew {
    std::int64_t version = 0;
    friend bool operator==(const SchemaTooNew&, const SchemaTooNew&) = default;
};

// A closed folder lock blocks the edit; its text reads as the invalid argument it once was.
struct FolderLocked {
    friend bool operator==(const FolderLocked&, const FolderLocked&) = default;
};

// The other library of a merge or an add is this one; its text too reads as an invalid argument.
struct SameLibrary {
    friend bool operator==(const SameLibrary&, const SameLibrary&) = default;
};

class CoreError {
public:
    // Kinds in their fixed order; the variant below holds them at these indexes.
    enum class Kind {
        Io,
        Sqlite,
        Watch,
        Json,
        InvalidArgument,
        NotFound,
        FolderOffline,
        SchemaTooNew,
        FolderLocked,
        SameLibrary
    };
    using Value = std::variant<IoError, SqliteError, WatchError, json::Error, InvalidArgument, NotFound,
                               FolderOffline, SchemaTooNew, FolderLocked, SameLibrary>;

    CoreError(IoError e) : value_(std::move(e)) {}
    CoreError(SqliteError e) : value_(std::move(e)) {}
    CoreError(WatchError e) : value_(std::move(e)) {}
    CoreError(json::Error e) : value_(std::move(e)) {}
    CoreError(InvalidArgument e) : value_(std::move(e)) {}
    CoreError(NotFound e) : value_(std::move(e)) {}
    CoreError(FolderOffline e) : value_(std::move(e)) {}
    CoreError(SchemaTooNew e) : value_(std::move(e)) {}
    CoreError(FolderLocked e) : value_(e) {}
    CoreError(SameLibrary e) : value_(e) {}

    static CoreError invalid_argument(std::string message) { return InvalidArgument{std::move(message)}; }
    static CoreError not_found(std::string message) { return NotFound{std::move(message)}; }
    static CoreError folder_locked() { return FolderLocked{}; }
    static CoreError same_library() { return SameLibrary{}; }
    static CoreError sqlite(std::string message, int code = -1) {
        return SqliteError{code, std::move(message)};
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value_);
    }

    // The display text that callers hand to the interface.
    std::string text() const;
    // Diagnostics only: the kind's name with the held value, e.g. NotFound("item 7").
    std::string debug() const;

    friend bool operator==(const CoreError&, const CoreError&) = default;

private:
    Value value_;
};

std::string_view kind_name(CoreError::Kind kind);

} // namespace kesta::core
